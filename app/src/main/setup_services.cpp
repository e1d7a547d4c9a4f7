// The real threads of start-up, kept apart from setup so that its tests link none of them.

#include "detect/detector.h"
#include "main/setup_app.h"
#include "ports/port_monitor.h"
#include "sound/sound_thread.h"

namespace thudwick {

StartupServices StartupServices::on_platform(const Platform& platform, std::string tray_png) {
  StartupServices services;
  services.start_sound = [open_output = platform.open_audio_output,
                          open_decoder = platform.open_decoder](const std::string& folder) {
    SoundThreadOptions options;
    options.open_output = open_output;
    options.open_decoder = open_decoder;
    return SoundManager::create(folder, std::move(options));
  };
  services.start_detector_control = [platform](SlapCallbackRef callback) {
    return thudwick::start_detector_control(std::move(callback),
                                            DetectorBackends::from_platform(platform));
  };
  services.start_port_monitor = [platform](SharedSettingsHandle settings,
                                           std::shared_ptr<LastPortSound> last_port_sound,
                                           std::shared_ptr<SoundManager> sound_manager) {
    return std::make_shared<PortMonitor>(thudwick::start_port_monitor(
        std::move(settings), std::move(last_port_sound), std::move(sound_manager),
        PortMonitorBackends::from_platform(platform)));
  };
  services.tray_png = std::move(tray_png);
  return services;
}

} // namespace thudwick
