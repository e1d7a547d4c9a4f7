#pragma once
// "settings.json" in the per-user folder: read once at start-up, rewritten whole after every
// change of a setting.

#include "settings/settings.h"

#include <filesystem>

namespace thudwick {

/// The path of "settings.json"; creates the per-user folder (a failure is ignored). Stops the
/// program with "failed to get config dir" when the folder cannot be determined.
std::filesystem::path settings_path();

/// The stored record, or the defaults when the file is missing, unreadable or not a valid
/// record. Not normalised.
Settings load_settings_file();

/// Writes the record's pretty form; failures are dropped and the old file stays whole.
void save_settings_file(const Settings& settings);

} // namespace thudwick
