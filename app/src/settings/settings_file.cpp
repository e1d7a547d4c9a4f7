#include "settings/settings_file.h"

#include "common/atomic_file.h"
#include "common/fatal.h"
#include "common/text.h"
#include "platform/user_folders.h"
#include "settings/settings_json.h"

#include <fstream>
#include <sstream>

namespace thudwick {

std::filesystem::path settings_path() {
  auto folder = app_config_dir();
  if (!folder)
    fatal_stop("failed to get config dir");
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  return *folder / "settings.json";
}

Settings Settings::load() { return load_settings_file(); }

Settings load_settings_file() {
  std::ifstream in(settings_path(), std::ios::binary);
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
  return parsed.ok() ? std::move(*parsed.settings) : Settings::defaults();
}

void save_settings_file(const Settings& settings) {
  // Atomic replacement: a crash mid-write must not leave half a file, which the next start
  // would silently replace by the defaults.
  write_file_atomically(settings_path(), settings_pretty_text(settings));
}

} // namespace thudwick
