#pragma once
// "settings.json" in the per-user folder: read once at start-up (`Settings::load`), rewritten whole
// after every change of a setting. Set-up finds the folder and hands it in; nothing here asks the
// environment.

#include "settings/settings.h"

#include <filesystem>

namespace thudwick {

/// The path of "settings.json" in `config_dir`; creates the folder (a failure is ignored).
std::filesystem::path settings_path(const std::filesystem::path& config_dir);

/// Writes the record's pretty form into `config_dir`; failures are dropped and the old file stays
/// whole.
void save_settings_file(const std::filesystem::path& config_dir, const Settings& settings);

} // namespace thudwick
