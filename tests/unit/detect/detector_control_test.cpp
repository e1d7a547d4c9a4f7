/*
 * Exercises the detector control loop running on its own thread over fake sensors, a fake audio
 * host and a manual clock. It covers starting in each mode, falling back to the microphone when
 * the accelerometer is missing or unreadable, the accelerometer's cooldown floor, restarting on
 * every start, and the ways a running detector is stopped or fails. Each test builds a ControlRun,
 * posts commands, waits on a log entry or a sensor flag, then finishes the run before it reads the
 * captured standard error, the recorded slaps or the event log.
 */
#include "detect/detector.h"

#include "unit/detect/detector_fixture.h"

#include <gtest/gtest.h>

#include <system_error>

namespace thudwick::test {
namespace {

/// The control loop on a thread of its own over fakes; `finish` closes the queue and waits
/// for the loop to end.
struct ControlRun {
  std::shared_ptr<FakeAccelerometerProvider> sensors =
      std::make_shared<FakeAccelerometerProvider>();
  std::shared_ptr<FakeAudioHost> audio = std::make_shared<FakeAudioHost>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SlapRecorder slaps;
  DetectorSender sender;
  std::thread thread;

  // Pointing the sensor at the audio host's log puts report-interval writes and audio device steps
  // in one ordered list. Pausing after the script keeps the polling thread from spinning once it
  // has run out of readings.
  ControlRun() {
    sensors->shared->log = audio->log;
    sensors->shared->pause_after_script = true;
  }
  // Joining here also covers tests that leave early through a failed ASSERT; a still-joinable
  // std::thread would otherwise end the program when destroyed.
  ~ControlRun() { finish(); }

  // The backends and the recorder's callback move into the thread, so the loop owns them until it
  // returns.
  void begin(DetectorBackends backends) {
    auto [tx, rx] = make_channel<DetectorCommand>();
    sender = std::move(tx);
    thread = std::thread([rx = std::move(rx), callback = slaps.callback(),
                          backends = std::move(backends)]() mutable {
      detector_control_loop(std::move(rx), std::move(callback), backends);
    });
  }
  void begin() { begin(fake_backends(sensors, audio, clock)); }
  void post(DetectorCommand command) { sender.post(std::move(command)); }
  // Safe to call twice: the second call finds the thread already joined. Joining before a test
  // reads stderr or slaps ensures every line and force is already in.
  void finish() {
    sender.reset();
    if (thread.joinable())
      thread.join();
  }
  std::vector<std::string> events() const { return audio->log->events(); }
};

std::vector<float> silence() { return std::vector<float>(480, 0.0F); }
// 480 samples with a ±0.9 spike every eighth sample: +0.9 at 0, 16, 32, … and −0.9 at 8, 24, …,
// which makes 60 spikes per buffer.
std::vector<float> knock() {
  std::vector<float> samples(480, 0.0F);
  for (std::size_t i = 0; i < 480; i += 8)
    samples[i] = i % 16 ? -0.9F : 0.9F;
  return samples;
}

// The two lines the microphone detector prints for the host's default configuration of 2 channels,
// 44100 Hz, a 64–4096 buffer range and I16 samples.
const std::string kMicLines[] = {
    "MicDetector: Using input device: Ok(\"Fake mic\")",
    "MicDetector: Config: AudioInputConfig { channels: 2, sample_rate: 44100, buffer_size: Range { "
    "min: 64, max: 4096 }, sample_format: I16 }"};

TEST(DetectorControl, WithoutAnAccelerometerItSaysSoAndListensWithTheCooldownUnchanged) {
  ControlRun run;
  run.sensors->present = false;
  // An empty buffer range prints as "Unknown" and f32 as "F32", as the expected fourth line shows.
  run.audio->config = AudioInputConfig{1, 48000, {}, SampleFormat::f32};
  StderrLines err;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 150));
  ASSERT_TRUE(run.audio->log->wait_for("play"));
  // Silent buffers come before the first knock. A fresh detector fed knocks alone reports nothing,
  // as EveryStartStopsAndRecreatesTheDetector shows.
  for (int i = 0; i < 20; ++i)
    run.audio->feed(silence());
  run.audio->feed(knock());
  run.clock->advance(150ms);
  run.audio->feed(knock());
  run.finish();
  const auto lines = err.take();
  // Only the first four lines are compared; the lines after them are not checked.
  ASSERT_GE(lines.size(), 4U);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 4),
      (std::vector<std::string>{
          "Accelerometer detector unavailable: No accelerometer found (none here (code 0))",
          "No accelerometer found, using mic", "MicDetector: Using input device: Ok(\"Fake mic\")",
          "MicDetector: Config: AudioInputConfig { channels: 1, sample_rate: 48000, "
          "buffer_size: Unknown, sample_format: F32 }"}));
  EXPECT_EQ(run.slaps.forces().size(), 2U) << "150 ms apart: no 200 ms floor for the microphone";
}

TEST(DetectorControl, AnUnreadableAccelerometerFallsBackToo) {
  ControlRun run;
  run.sensors->probe_reads = false;
  StderrLines err;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 750));
  run.finish();
  EXPECT_EQ(err.take(),
            (std::vector<std::string>{
                "Accelerometer detector unavailable: No accelerometer reading available "
                "(no data yet (code 0))",
                "No accelerometer found, using mic", kMicLines[0], kMicLines[1]}));
}

TEST(DetectorControl, TheAccelerometerCooldownIsNeverBelow200Ms) {
  // Interval 50 ms; a hit, two rests, then a hit 150 ms later and another at 200 ms.
  const struct {
    std::uint64_t cooldown_ms;
    bool third_hit;
    std::size_t slaps;
  } cases[] = {{150, false, 1}, {150, true, 2}, {300, true, 1}};
  for (const auto& c : cases) {
    ControlRun run;
    run.sensors->shared->minimum_interval = 50;
    run.sensors->shared->script = {jolt(0.2), at_rest(), at_rest(), jolt(0.2)};
    if (c.third_hit)
      run.sensors->shared->script.push_back(jolt(0.2));
    run.begin();
    run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, c.cooldown_ms));
    // Waiting until the script is used up makes sure every scripted hit was polled before the
    // queue is closed.
    ASSERT_TRUE(run.sensors->shared->wait_exhausted());
    run.finish();
    EXPECT_EQ(run.slaps.forces().size(), c.slaps) << c.cooldown_ms << " " << c.third_hit;
  }
}

TEST(DetectorControl, EveryStartStopsAndRecreatesTheDetector) {
  ControlRun run;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::microphone, 0.075F, 750));
  run.post(DetectorCommand::start(DetectionMode::microphone, 0.075F, 750));
  // The two-play wait proves the second start ran; the event list then shows the first stream
  // closed before the second device was opened.
  ASSERT_TRUE(run.audio->log->wait_for("play", 2));
  EXPECT_EQ(run.events(), (std::vector<std::string>{"open input device", "build", "play", "close",
                                                    "open input device", "build", "play"}));
  // The new detector warms up from zero.
  for (int i = 0; i < 20; ++i)
    run.audio->feed(knock());
  EXPECT_TRUE(run.slaps.forces().empty());
  run.finish();
  EXPECT_TRUE(run.audio->streams()[1]->closed);
}

TEST(DetectorControl, StopWithNothingRunningDoesNothing) {
  ControlRun run;
  StderrLines err;
  run.begin();
  run.post(DetectorCommand::stop());
  run.post(DetectorCommand::stop());
  run.finish();
  EXPECT_TRUE(err.take().empty());
  EXPECT_TRUE(run.events().empty());
}

TEST(DetectorControl, StopEndsThePollingThreadAndResetsTheReportInterval) {
  ControlRun run;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 750));
  // The probe reading is consumed by opening the sensor, so an exhausted script means the polling
  // loop itself is reading.
  ASSERT_TRUE(run.sensors->shared->wait_exhausted());
  run.post(DetectorCommand::stop());
  ASSERT_TRUE(run.sensors->shared->wait_released());
  // 16 is the fake sensor's default minimum interval. Writing 0 is how a stop resets it.
  EXPECT_EQ(run.events(), (std::vector<std::string>{"report interval 16", "report interval 0"}));
}

TEST(DetectorControl, SwitchingToTheMicrophoneEndsThePollingThreadFirst) {
  ControlRun run;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 750));
  run.post(DetectorCommand::start(DetectionMode::microphone, 0.075F, 750));
  ASSERT_TRUE(run.audio->log->wait_for("play"));
  EXPECT_EQ(run.events(), (std::vector<std::string>{"report interval 16", "report interval 0",
                                                    "open input device", "build", "play"}));
  EXPECT_TRUE(run.sensors->shared->released);
}

TEST(DetectorControl, AClosedQueueStopsTheRunningDetector) {
  for (const auto mode : {DetectionMode::microphone, DetectionMode::accelerometer}) {
    ControlRun run;
    run.begin();
    run.post(DetectorCommand::start(mode, 0.075F, 750));
    // Each mode has its own sign that it is running: a played stream or a polling thread past its
    // script.
    if (mode == DetectionMode::microphone)
      ASSERT_TRUE(run.audio->log->wait_for("play"));
    else
      ASSERT_TRUE(run.sensors->shared->wait_exhausted());
    run.finish();
    if (mode == DetectionMode::microphone) {
      EXPECT_TRUE(run.audio->streams()[0]->closed);
    } else {
      EXPECT_TRUE(run.sensors->shared->released);
      // Even with the queue closed rather than a stop posted, the last step is the reset of the
      // report interval.
      EXPECT_EQ(run.events().back(), "report interval 0");
    }
  }
}

TEST(DetectorControl, StopAfterThePollingThreadFailedReturnsAndPrintsNothingMore) {
  ControlRun run;
  run.sensors->shared->script = {axis_failure(2)};
  StderrLines err;
  run.begin();
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 750));
  // The sensor is released once the polling loop has ended on the Z-axis failure, before any stop
  // is posted.
  ASSERT_TRUE(run.sensors->shared->wait_released());
  run.post(DetectorCommand::stop());
  run.post(DetectorCommand::start(DetectionMode::microphone, 0.075F, 750));
  run.finish();
  // The stop adds no line of its own, and the later microphone start prints its usual pair.
  EXPECT_EQ(err.take(), (std::vector<std::string>{
                            "Accelerometer detector stopped: Failed to read Z acceleration: device "
                            "gone (code 19)",
                            kMicLines[0], kMicLines[1]}));
  EXPECT_EQ(run.events().front(), "report interval 16") << "the polling value stays";
}

TEST(DetectorControl, APollingThreadThatCannotBeCreatedEndsTheControlThread) {
  ControlRun run;
  auto backends = fake_backends(run.sensors, run.audio, run.clock);
  // Every attempt to create a thread throws, as a system short of threads would.
  backends.spawn = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  StderrLines err;
  run.begin(std::move(backends));
  run.post(DetectorCommand::start(DetectionMode::accelerometer, 0.075F, 750));
  ASSERT_TRUE(run.sensors->shared->wait_released());
  // Once the control thread has gone, its queue refuses every post.
  bool refused = false;
  // This polls for about five seconds at most, since the control thread ends asynchronously after
  // the spawn fails.
  for (int i = 0; i < 5000 && !refused; ++i) {
    refused = !run.sender.post(DetectorCommand::stop());
    if (!refused)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(refused);
  run.finish();
  const auto lines = err.take();
  ASSERT_EQ(lines.size(), 1U);
  // rfind at position 0 tests that the line starts with this prefix; what follows it is the
  // error's text, which is not checked.
  EXPECT_EQ(lines[0].rfind("failed to spawn thread: ", 0), 0U) << lines[0];
  // An empty log shows the control thread did not open the audio device after the spawn failure.
  EXPECT_TRUE(run.events() == std::vector<std::string>{}) << "no fall-back to the microphone";
}

} // namespace
} // namespace thudwick::test
