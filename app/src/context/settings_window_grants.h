#pragma once
// What the settings window's own pages may call: the program's one set of grants.

#include "context/access_rules.h"

namespace thudwick {

/// The program's rules: 98 built-in operations granted to the window "settings" showing the
/// program's own pages, nothing denied, no scopes; link opening with its default check when the
/// facility configuration enables "open" for "shell".
AccessRules settings_window_access_rules(bool link_open_enabled);

inline constexpr const char* kSettingsWindowLabel = "settings";

} // namespace thudwick
