#include "settings/settings_file.h"

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "settings/settings_json.h"

namespace thudwick {

namespace {

// The default record is about a kilobyte; this leaves room for thousands of port rules and
// the longest paths, and anything larger is no record the program wrote.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

} // namespace

std::filesystem::path settings_path(const std::filesystem::path& config_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(config_dir, ignored);
  return config_dir / "settings.json";
}

Settings Settings::load(const std::filesystem::path& config_dir) {
  auto content = read_bounded_regular_file(settings_path(config_dir), kMaxSettingsFileBytes);
  if (!content)
    return Settings::defaults();
  const std::string& text = content.value();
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
