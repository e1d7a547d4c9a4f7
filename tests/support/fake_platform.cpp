#include "support/fake_platform.h"

#include "support/fake_decoder.h"

namespace thudwick::test {

Platform FakePlatform::platform() const {
  Platform platform;
  platform.open_decoder = wav_decoder();
  platform.open_audio_output = audio->factory();
  platform.accelerometers = [fake = accelerometers] { return fake; };
  platform.audio_input = [fake = audio_input] { return fake; };
  platform.port_notifications = [fake = notifications] { return fake; };
  platform.power_status = [fake = power] { return fake; };
  platform.wmi = [fake = wmi] { return fake; };
  return platform;
}

Platform fake_platform() { return FakePlatform{}.platform(); }

} // namespace thudwick::test
