// The real threads of start-up, kept apart from setup so that its tests link none of them.

#include "detect/detector.h"
#include "main/setup_app.h"
#include "ports/port_monitor.h"

namespace thudwick {

StartupServices StartupServices::product(std::string tray_png) {
  StartupServices services;
  services.start_sound = [](const std::string& folder) { return SoundManager::create(folder); };
  services.start_detector_control = [](SlapCallbackRef callback) {
    return thudwick::start_detector_control(std::move(callback));
  };
  services.start_port_monitor = [](SharedSettingsHandle settings,
                                   std::shared_ptr<LastPortSound> last_port_sound,
                                   std::shared_ptr<SoundManager> sound_manager) {
    return std::make_shared<PortMonitor>(thudwick::start_port_monitor(
        std::move(settings), std::move(last_port_sound), std::move(sound_manager)));
  };
  services.tray_png = std::move(tray_png);
  return services;
}

} // namespace thudwick
