#pragma once
// The per-user roaming application-data folder: $XDG_CONFIG_HOME, else $HOME/.config (a
// relative value is ignored, as the XDG Base Directory rule says).

#include <filesystem>
#include <optional>

namespace thudwick {

/// The roaming application-data folder, or none when no absolute folder can be found.
std::optional<std::filesystem::path> roaming_app_data_dir();

/// The program's own folder inside it (app data and app config are the same folder).
std::optional<std::filesystem::path> app_config_dir();

} // namespace thudwick
