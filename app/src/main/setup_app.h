#pragma once
// The setup step: everything start-up does on the UI thread once the event loop starts, in
// its fixed order: the settings window, the settings, the sound thread, the detector control
// thread, the port monitor, the application state, the tray.

#include "detect/detector_command.h"
#include "detect/slap_callback.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "ports/port_change.h"
#include "settings/shared_settings.h"
#include "sound/sound_manager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace thudwick {

class PortMonitor;

/// The threads setup starts, and the tray's stored image. The program uses `on_platform`;
/// tests give their own.
struct StartupServices {
  /// Starts the sound thread on the folder and waits for its report.
  std::function<Result<std::shared_ptr<SoundManager>>(const std::string& folder)> start_sound;
  /// Starts the detector control thread with the callback and returns its queue's sender;
  /// throws std::system_error when the system refuses the thread (setup then stops the program).
  std::function<DetectorSender(SlapCallbackRef callback)> start_detector_control;
  /// Starts the port monitor; the program stops with "failed to spawn thread" when the system
  /// refuses the thread.
  std::function<std::shared_ptr<PortMonitor>(SharedSettingsHandle, std::shared_ptr<LastPortSound>,
                                             std::shared_ptr<SoundManager>)>
      start_port_monitor;
  /// The tray icon's PNG as stored in the program.
  std::string tray_png;

  /// The real threads on the platform's backends (defined apart, so that tests of setup need
  /// none of them).
  static StartupServices on_platform(const Platform& platform, std::string tray_png);
};

/// Runs the setup steps on the application handle. The error of a window, menu or tray
/// construction is returned; a missing start-up resource stops the program with its message.
Result<void> setup_app(ShellHandle& app, const StartupServices& services);

} // namespace thudwick
