#pragma once
// "settings.json" in the per-user folder: read once at start-up (`Settings::load`), rewritten whole
// after every change of a setting. Set-up finds the folder and hands it in; nothing here asks the
// environment.

#include "settings/settings.h"

#include <cstddef>
#include <filesystem>

namespace thudwick {

/// The largest "settings.json" that `Settings::load` reads. The default record is about a
/// kilobyte; this leaves room for thousands of port rules and the longest paths, and anything
/// larger is no record the program wrote.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;
/// The largest record, as written, that a command taking texts of any length (a whole record, a
/// folder path) stores. The room left below the reader's limit takes whatever the other changes
/// can add afterwards: a longer number, a flag or a mode name by a few bytes each.
inline constexpr std::size_t kMaxStoredSettingsBytes = kMaxSettingsFileBytes - 4096;

/// How many bytes the record takes in "settings.json".
std::size_t settings_file_size(const Settings& settings);

/// The path of "settings.json" in `config_dir`; creates the folder (a failure is ignored).
std::filesystem::path settings_path(const std::filesystem::path& config_dir);

/// Writes the record's pretty form into `config_dir`; failures are dropped and the old file stays
/// whole. A record larger than the reader takes is not written either: the next start would
/// throw it away for the defaults, where the old file still holds the user's settings.
void save_settings_file(const std::filesystem::path& config_dir, const Settings& settings);

} // namespace thudwick
