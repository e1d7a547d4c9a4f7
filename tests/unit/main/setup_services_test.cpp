// Start-up's real threads and the capability commands on a platform of fakes: each reaches the
// backend its platform gives it, and no other.

#include "detect/detector.h"
#include "main/invoke_handler.h"
#include "main/setup_app.h"
#include "ports/port_monitor.h"
#include "support/call_args.h"
#include "support/fake_app_handle.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "support/wav_clips.h"
#include "unit/ports/port_test_support.h"

#include <gtest/gtest.h>

namespace thudwick::test {
namespace {

using nlohmann::json;

TEST(StartupServices, TheRealThreadsRunOnThePlatformsBackends) {
  FakePlatform fakes;
  TempDir home("thudwick-services");
  const StartupServices services = StartupServices::on_platform(fakes.platform(), "tray image");
  EXPECT_EQ(services.tray_png, "tray image");

  // The sound thread plays on the platform's output, decoding with the platform's decoder.
  auto started = services.start_sound((home / "sounds").string());
  ASSERT_TRUE(started) << started.error();
  std::shared_ptr<SoundManager> sound = std::move(started).value();
  write_file(home / "sounds" / "custom" / "c.wav", as_string(level_wav(0.25F)));
  sound->set_mode(SoundMode::custom(""));
  sound->play(0.5F);
  sound->has_sounds(SoundMode::sexy()); // every earlier command is done after this
  const auto sinks = fakes.audio->sinks();
  ASSERT_EQ(sinks.size(), 1U);
  ASSERT_FALSE(sinks[0].first_samples.empty());
  EXPECT_FLOAT_EQ(sinks[0].first_samples[0], 0.25F);

  // The detector control thread listens on the platform's capture facility.
  DetectorSender detector =
      services.start_detector_control(std::make_shared<const SlapCallback>([](float /*force*/) {}));
  detector.post(DetectorCommand::start(DetectionMode::microphone, 0.5F, 750));
  EXPECT_TRUE(fakes.audio_input->log->wait_for("play"));
  detector.reset(); // the control thread stops its detector and ends
  EXPECT_TRUE(fakes.audio_input->log->wait_for("close"));

  // The port monitor waits on the platform's notifications and reads the platform's sources.
  std::shared_ptr<PortMonitor> monitor = services.start_port_monitor(
      std::make_shared<SharedSettings>(Settings::defaults()), make_last_port_sound(), sound);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->has_stop_event());
  EXPECT_TRUE(eventually([&] { return fakes.notifications->waits_entered() >= 1; }));
  EXPECT_FALSE(fakes.wmi->log().empty()) << "the baseline asks the platform's WMI";
  monitor->stop();
}

TEST(MachineSources, TheCapabilityCommandsReadThePlatformsSensorAndPorts) {
  struct Case {
    const char* what;
    bool sensor_present;
    SystemPowerStatus power;
    const char* accelerometer;
    const char* charging;
  };
  const Case cases[] = {
      {"a sensor, on mains power", true, {1, 8}, "true", R"("supported":true,"connected":true)"},
      {"no sensor, on battery", false, {0, 128}, "false", R"("supported":true,"connected":false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fakes;
    fakes.accelerometers->present = c.sensor_present;
    fakes.power = std::make_shared<FakePowerStatus>(c.power);
    const MachineSources machine = MachineSources::from_platform(fakes.platform());
    RecordingAppHandle app;

    auto capabilities =
        invoke_handler("get_detector_capabilities", test::call_args(), nullptr, app, machine);
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(*capabilities, CommandReply::json(std::string(R"({"accelerometerAvailable":)") +
                                                c.accelerometer + "}"));
    auto ports = invoke_handler("get_port_capabilities", test::call_args(), nullptr, app, machine);
    ASSERT_TRUE(ports && ports->ok);
    EXPECT_NE(ports->text.find(std::string(R"({"kind":"charging","label":"Charging / power",)") +
                               c.charging + "}"),
              std::string::npos)
        << ports->text;
  }
}

} // namespace
} // namespace thudwick::test
