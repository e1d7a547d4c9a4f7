#include "platform/linux/linux_platform.h"

namespace thudwick {

Platform linux_platform() {
  Platform platform;
  platform.open_decoder = [](SoundBytes bytes) { return open_decoder(std::move(bytes)); };
  platform.open_audio_output = [] { return open_default_audio_output(); };
  platform.accelerometers = [] { return default_accelerometer_provider(); };
  platform.audio_input = [] { return default_audio_input_host(); };
  platform.port_notifications = [] { return default_port_notifications(); };
  platform.power_status = [] { return default_power_status(); };
  platform.wmi = [] { return default_wmi_client(); };
  return platform;
}

} // namespace thudwick
