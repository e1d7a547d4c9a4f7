#pragma once
// The slap counter commands and the commands that report what the machine offers.

#include "context/app_handle.h"
#include "main/app_state.h"
#include "main/commands_common.h"
#include "platform/accelerometer.h"
#include "platform/platform.h"
#include "ports/port_capabilities.h"

#include <memory>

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

/// Where the capability and diagnostics commands look: the program takes its platform's
/// (`from_platform`), tests hand in their own. An empty member reads as a machine without it:
/// no accelerometer, every port Unknown.
struct MachineSources {
  std::shared_ptr<AccelerometerProvider> accelerometers;
  std::shared_ptr<const PortSources> ports;

  static MachineSources from_platform(const Platform& platform);
};

} // namespace thudwick

namespace thudwick::commands {

CommandReply get_slap_count(AppState& state);
/// Count 0, the count file rewritten, then "slap-count-changed" with 0.
CommandReply reset_slap_count(AppState& state, AppHandle& app);
/// {"accelerometerAvailable":…}: whether the default accelerometer opens and reads now. The
/// running detector is not touched and nothing is printed.
CommandReply get_detector_capabilities(const MachineSources& machine);
/// {"ports":[…]}: a fresh port snapshot, five entries in port kind order.
CommandReply get_port_capabilities(const MachineSources& machine);
/// {"platform":…,"portMonitorMode":…,"accelerometerAvailable":…,"ports":[…]}: the probe first,
/// then the snapshot.
CommandReply get_runtime_diagnostics(const MachineSources& machine);

} // namespace thudwick::commands
