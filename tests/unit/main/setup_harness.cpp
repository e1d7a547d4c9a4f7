/*
 * Runs the real setup step with its start-up services replaced by doubles: starting sound returns
 * the scripted thread's manager or a failure, starting detector control keeps the slap callback
 * and the receiving end of a new command channel, and starting the port monitor only counts calls.
 * The flags are set before run() to choose which service fails.
 */
#include "unit/main/setup_harness.h"

#include "support/result_error.h"

#include <fstream>
#include <system_error>

namespace thudwick::test {

SetupHarness::SetupHarness() = default;

SetupHarness::~SetupHarness() = default;

std::optional<std::string> SetupHarness::run() {
  StartupServices services;
  services.start_sound = [this](const std::string&) -> Result<std::shared_ptr<SoundManager>> {
    if (sound_fails)
      return failure(std::string("no audio device"));
    return sound.manager();
  };
  services.start_detector_control = [this](SlapCallbackRef callback) {
    if (detector_thread_refused)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    slap_callback = std::move(callback);
    auto [tx, rx] = make_channel<DetectorCommand>();
    // The receiver is kept in the harness so commands posted during setup can still be read after
    // run() returns.
    detector_rx_ = std::move(rx);
    return tx;
  };
  services.start_port_monitor = [this](SharedSettingsHandle, std::shared_ptr<LastPortSound>,
                                       std::shared_ptr<SoundManager>) {
    ++port_monitor_starts;
    return std::shared_ptr<PortMonitor>();
  };
  services.tray_png = "png";
  return error_of(setup_app(shell, services));
}

std::vector<std::string> SetupHarness::detector_messages() { return take_described(detector_rx_); }

nlohmann::json SetupHarness::settings_file() const {
  std::ifstream in(config_dir / "settings.json");
  if (!in)
    return nullptr;
  // With allow_exceptions set to false, unparsable text gives a discarded value instead of
  // throwing.
  return nlohmann::json::parse(in, nullptr, false);
}

void SetupHarness::write_settings_file(const std::string& text) const {
  write_file(config_dir / "settings.json", text);
}

} // namespace thudwick::test
