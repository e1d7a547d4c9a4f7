#pragma once
// A Platform made of the fakes of this folder, for tests that hand the logic a whole platform
// (start-up's real threads, the capability commands). Every factory hands out the one fake kept
// here, so the test can script it beforehand and look at it afterwards.
//
//   test::FakePlatform fakes;
//   fakes.accelerometers->present = false;
//   auto services = StartupServices::on_platform(fakes.platform(), "");

#include "platform/platform.h"
#include "support/fake_accelerometer.h"
#include "support/fake_audio_input.h"
#include "support/fake_audio_output.h"
#include "support/fake_port_notifications.h"
#include "support/fake_power_status.h"
#include "support/fake_wmi.h"

#include <memory>

namespace thudwick::test {

struct FakePlatform {
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeAccelerometerProvider> accelerometers =
      std::make_shared<FakeAccelerometerProvider>();
  std::shared_ptr<FakeAudioHost> audio_input = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakePowerStatus> power =
      std::make_shared<FakePowerStatus>(SystemPowerStatus{1, 128});
  std::shared_ptr<CannedWmiClient> wmi = std::make_shared<CannedWmiClient>();

  /// The platform over these fakes, decoding with the test decoder (fake_decoder.h).
  Platform platform() const;
};

/// A platform of fresh fakes, for a test that needs one but looks at none of them.
Platform fake_platform();

} // namespace thudwick::test
