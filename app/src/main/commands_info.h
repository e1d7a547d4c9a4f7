#pragma once
// The slap counter commands and the commands that report what the machine offers.

#include "context/app_handle.h"
#include "main/app_state.h"
#include "main/commands_common.h"

namespace thudwick {

/// The platform the program runs on, as the diagnostics name it.
inline constexpr const char* kPlatformName =
#if defined(_WIN32)
    "Windows";
#elif defined(__APPLE__)
    "macOS";
#else
    "Linux";
#endif

/// The port monitor's mode as the diagnostics name it, whichever way its thread waits.
inline constexpr const char* kPortMonitorMode = "Snapshot polling";

} // namespace thudwick

namespace thudwick::commands {

CommandReply get_slap_count(AppState& state);
/// Count 0, the count file rewritten, then "slap-count-changed" with 0.
CommandReply reset_slap_count(AppState& state, AppHandle& app);
CommandReply create_bundle();
CommandReply delete_bundle();
CommandReply rename_bundle();

} // namespace thudwick::commands
