#include "settings/settings_file.h"

#include "common/atomic_file.h"
#include "common/text.h"
#include "settings/settings_json.h"

#include <fstream>
#include <sstream>

namespace thudwick {

std::filesystem::path settings_path(const std::filesystem::path& config_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(config_dir, ignored);
  return config_dir / "settings.json";
}

Settings Settings::load(const std::filesystem::path& config_dir) {
  std::ifstream in(settings_path(config_dir), std::ios::binary);
  if (!in)
    return Settings::defaults();
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return Settings::defaults();
  const std::string text = content.str();
  if (!is_valid_utf8(text))
    return Settings::defaults();
  auto parsed = parse_settings_json(text);
  return parsed.ok() ? std::move(parsed).value() : Settings::defaults();
}

void save_settings_file(const std::filesystem::path& config_dir, const Settings& settings) {
  // Atomic replacement: a crash mid-write must not leave half a file, which the next start
  // would silently replace by the defaults.
  write_file_atomically(settings_path(config_dir), settings_pretty_text(settings));
}

} // namespace thudwick
