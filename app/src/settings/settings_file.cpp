/*
 * Loads and saves "settings.json". Loading returns the defaults when the file is unreadable,
 * larger than the limit, not UTF-8, or not a valid record. Saving writes the pretty form
 * atomically and skips records the reader would refuse. settings_path creates the folder on every
 * call.
 */
#include "settings/settings_file.h"

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "settings/settings_json.h"

namespace thudwick {

std::filesystem::path settings_path(const std::filesystem::path& config_dir) {
  std::error_code ignored;
  // An error here is ignored and shows up later as a failed read or write.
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
  // The parse error's message is dropped; any invalid file yields the defaults.
  return parsed.ok() ? std::move(parsed).value() : Settings::defaults();
}

std::size_t settings_file_size(const Settings& settings) {
  return settings_pretty_text(settings).size();
}

void save_settings_file(const std::filesystem::path& config_dir, const Settings& settings) {
  const std::string text = settings_pretty_text(settings);
  // Returning early keeps the existing file as it is.
  if (text.size() > kMaxSettingsFileBytes)
    return;
  // Atomic replacement: a crash mid-write must not leave half a file, which the next start
  // would silently replace by the defaults.
  write_file_atomically(settings_path(config_dir), text);
}

} // namespace thudwick
