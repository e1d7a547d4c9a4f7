#pragma once
// The user's folders, found in one place. Each folder follows its own rule, on purpose:
// - the roaming application-data folder is $XDG_CONFIG_HOME, else $HOME/.config, and nothing
//   else: a run without either stops rather than put the user's settings somewhere they would
//   not look for them;
// - the home, cache and name that the single-instance socket needs fall back to the password
//   database, since a socket somewhere private is better than no second-start hand-over.
// A relative value of a variable is ignored, as the XDG Base Directory rule says.

#include <filesystem>
#include <optional>
#include <string>

namespace thudwick {

/// The roaming application-data folder, or none when no absolute folder can be found.
std::optional<std::filesystem::path> roaming_app_data_dir();

/// The program's own folder inside it (app data and app config are the same folder).
std::optional<std::filesystem::path> app_config_dir();

/// $XDG_RUNTIME_DIR when it is absolute.
std::optional<std::filesystem::path> user_runtime_dir();

/// $HOME when it is absolute, else the home of the user's password entry when that is.
std::optional<std::filesystem::path> home_dir();

/// $XDG_CACHE_HOME when it is absolute, else ".cache" in `home_dir`.
std::optional<std::filesystem::path> user_cache_dir();

/// The user's login name from the password database, else the user id in decimal.
std::string user_name();

} // namespace thudwick
