#include "detect/accelerometer_detector.h"

#include "support/result_error.h"
#include "unit/detect/detector_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace thudwick::test {
namespace {

/// Runs the polling loop on this thread over a script; a stop is posted when the script is
/// used up, so the loop ends on its own.
struct LoopRun {
  std::shared_ptr<ScriptedSensor::Shared> sensor = std::make_shared<ScriptedSensor::Shared>();
  ManualClock clock;
  SlapRecorder slaps;
  std::optional<std::string> result;

  void run(std::vector<SensorStep> steps, std::uint64_t cooldown_ms, float sensitivity) {
    auto [stop_tx, stop_rx] = make_channel<StopSignal>();
    SensorStep last = no_reading();
    last.before = [tx = stop_tx] { tx.post(StopSignal{}); };
    steps.push_back(std::move(last));
    sensor->script.assign(steps.begin(), steps.end());
    result = error_of(accelerometer_loop(stop_rx, std::make_unique<ScriptedSensor>(sensor),
                                         slaps.callback(), cooldown_ms, sensitivity, clock));
  }
  std::size_t slap_count() const { return slaps.forces().size(); }
};

TEST(AccelerometerLoop, IntervalIsTheMinimumButNeverBelow16AndIsResetOnStop) {
  const struct {
    std::optional<std::uint32_t> minimum;
    std::uint32_t interval;
  } cases[] = {{0, 16}, {10, 16}, {16, 16}, {17, 17}, {100, 100}, {std::nullopt, 16}};
  for (const auto& c : cases) {
    LoopRun loop;
    loop.sensor->minimum_interval = c.minimum;
    loop.run({at_rest(), no_reading()}, 750, 0.075F);
    const auto label = c.minimum ? std::to_string(*c.minimum) : std::string("unreadable");
    EXPECT_EQ(loop.result, std::nullopt) << label;
    EXPECT_EQ(loop.sensor->intervals_written, (std::vector<std::uint32_t>{c.interval, 0})) << label;
    // One sleep per cycle, also for the cycle without a reading.
    EXPECT_EQ(loop.clock.sleeps(),
              std::vector<Clock::duration>(3, std::chrono::milliseconds(c.interval)))
        << label;
    EXPECT_TRUE(loop.sensor->released) << label;
  }
}

TEST(AccelerometerLoop, ThresholdAndLevelFollowTheClampedSensitivity) {
  // Each row: a deviation just above the threshold reports; one just below it (but above the
  // level) does not; and the level decides whether a sample lengthens the run.
  const struct {
    float sensitivity;
    float threshold;
    float level;
  } cases[] = {{0.005F, 0.01F, 0.0065F}, {0.075F, 0.075F, 0.04875F}, {0.8F, 0.5F, 0.325F}};
  for (const auto& c : cases) {
    const double above = c.threshold * 1.001;
    const double below = c.threshold * 0.999;
    {
      LoopRun loop;
      loop.run({jolt(above)}, 0, c.sensitivity);
      EXPECT_EQ(loop.slap_count(), 1U) << c.sensitivity;
    }
    {
      LoopRun loop;
      loop.run({jolt(below)}, 0, c.sensitivity);
      EXPECT_EQ(loop.slap_count(), 0U) << c.sensitivity;
    }
    // Four samples at or above the level, then one over the threshold: run 5, no report.
    // Just under the level they reset the run, and the fifth sample reports.
    for (const bool at_level : {true, false}) {
      const double lead = at_level ? c.level * 1.001 : c.level * 0.999;
      LoopRun loop;
      loop.run({jolt(lead), jolt(lead), jolt(lead), jolt(lead), jolt(above)}, 0, c.sensitivity);
      EXPECT_EQ(loop.slap_count(), at_level ? 0U : 1U) << c.sensitivity << " at level " << at_level;
    }
  }
}

TEST(AccelerometerLoop, DeviationExactlyAtTheThresholdReports) {
  // 1.25 g is exact in single precision, so the deviation equals the threshold 0.25 exactly.
  LoopRun loop;
  loop.run({jolt(0.25)}, 0, 0.25F);
  ASSERT_EQ(loop.slap_count(), 1U);
  EXPECT_EQ(loop.slaps.forces()[0], 0.25F);
}

TEST(AccelerometerLoop, OnlyTheFirstFourSamplesOfARunCanReport) {
  const SensorStep hit = jolt(0.2);
  LoopRun loop;
  loop.run({hit, hit, hit, hit, hit, hit, hit, at_rest(), hit}, 0, 0.075F);
  // Four of the first seven, none of the fifth to seventh; the rise after a rest reports again.
  EXPECT_EQ(loop.slap_count(), 5U);
}

TEST(AccelerometerLoop, SamplesBetweenLevelAndThresholdLengthenTheRunWithoutReporting) {
  const SensorStep between = jolt(0.06); // level 0.04875, threshold 0.075
  const SensorStep hit = jolt(0.2);
  {
    LoopRun loop;
    loop.run({between, between, between, hit}, 0, 0.075F);
    EXPECT_EQ(loop.slap_count(), 1U) << "run 4";
  }
  {
    LoopRun loop;
    loop.run({between, between, between, between, hit}, 0, 0.075F);
    EXPECT_EQ(loop.slap_count(), 0U) << "run 5";
  }
}

TEST(AccelerometerLoop, ACycleWithoutAReadingLeavesTheRunAsItWas) {
  const SensorStep hit = jolt(0.2);
  LoopRun loop;
  loop.run({hit, hit, hit, hit, no_reading(), hit}, 0, 0.075F);
  // Had the missing reading reset the run, the sixth cycle would report a fifth slap.
  EXPECT_EQ(loop.slap_count(), 4U);
}

TEST(AccelerometerLoop, CooldownCountsFromTheLastSlapAndItsEndIsInclusive) {
  // Interval 20 ms: samples at 0, 20, ..., each a rest unless it is a hit.
  const struct {
    std::uint64_t cooldown_ms;
    std::size_t second_hit_cycle; // 20 ms per cycle after the first hit
    std::size_t slaps;
  } cases[] = {{100, 5, 2}, {100, 4, 1}, {0, 1, 2}, {200, 10, 2}, {200, 9, 1}};
  for (const auto& c : cases) {
    LoopRun loop;
    loop.sensor->minimum_interval = 20;
    std::vector<SensorStep> steps{jolt(0.2)};
    for (std::size_t i = 1; i < c.second_hit_cycle; ++i)
      steps.push_back(at_rest());
    steps.push_back(jolt(0.2));
    loop.run(steps, c.cooldown_ms, 0.075F);
    EXPECT_EQ(loop.slap_count(), c.slaps) << "cooldown " << c.cooldown_ms << ", second hit after "
                                          << c.second_hit_cycle * 20 << " ms";
  }
}

TEST(AccelerometerLoop, TheFirstSlapIsHeldBackOnlyByACooldownOverTenSeconds) {
  for (const auto& [cooldown_ms, slaps] : {std::pair{10'000ULL, 1U}, std::pair{10'001ULL, 0U}}) {
    LoopRun loop;
    loop.run({jolt(0.2)}, cooldown_ms, 0.075F);
    EXPECT_EQ(loop.slap_count(), slaps) << cooldown_ms;
  }
}

TEST(AccelerometerLoop, ForceIsTheDeviationCappedAtOne) {
  LoopRun loop;
  loop.run({jolt(1.7), at_rest(), jolt(0.3)}, 0, 0.075F);
  ASSERT_EQ(loop.slap_count(), 2U);
  EXPECT_EQ(loop.slaps.forces()[0], 1.0F);
  EXPECT_NEAR(loop.slaps.forces()[1], 0.3F, 1e-6);
}

TEST(AccelerometerLoop, DeviationUsesAllThreeAxes) {
  // A laptop on its side: gravity along X, then a jolt along Y. |(1, 0.6, 0)| - 1 = 0.166.
  SensorStep side;
  side.x = 1.0;
  side.z = 0.0;
  SensorStep jolted = side;
  jolted.y = 0.6;
  LoopRun loop;
  loop.run({side, jolted}, 0, 0.075F);
  ASSERT_EQ(loop.slap_count(), 1U);
  EXPECT_NEAR(loop.slaps.forces()[0], std::sqrt(1.36F) - 1.0F, 1e-6);
}

TEST(AccelerometerLoop, AnAxisThatCannotBeReadEndsTheLoopAndKeepsThePollingInterval) {
  const char* texts[] = {"Failed to read X acceleration: device gone (code 19)",
                         "Failed to read Y acceleration: device gone (code 19)",
                         "Failed to read Z acceleration: device gone (code 19)"};
  for (int axis = 0; axis < 3; ++axis) {
    LoopRun loop;
    loop.run({at_rest(), axis_failure(axis), jolt(0.2)}, 0, 0.075F);
    EXPECT_EQ(loop.result, std::optional<std::string>(texts[axis]));
    EXPECT_EQ(loop.sensor->intervals_written, std::vector<std::uint32_t>{16}) << axis;
    EXPECT_EQ(loop.slap_count(), 0U);
    EXPECT_TRUE(loop.sensor->released);
  }
}

TEST(AccelerometerLoop, AStopIsNoticedAtTheNextCycle) {
  LoopRun loop;
  auto [stop_tx, stop_rx] = make_channel<StopSignal>();
  SensorStep posting = at_rest();
  posting.before = [tx = stop_tx] { tx.post(StopSignal{}); };
  loop.sensor->script = {posting, jolt(0.2), jolt(0.2)};
  loop.result = error_of(accelerometer_loop(stop_rx, std::make_unique<ScriptedSensor>(loop.sensor),
                                            loop.slaps.callback(), 0, 0.075F, loop.clock));
  EXPECT_EQ(loop.result, std::nullopt);
  // The cycle that saw the stop posted finishes with its sleep; no further reading is taken.
  EXPECT_EQ(loop.sensor->readings_taken, 1);
  EXPECT_EQ(loop.clock.sleeps().size(), 1U);
  EXPECT_EQ(loop.sensor->intervals_written, (std::vector<std::uint32_t>{16, 0}));
}

TEST(AccelerometerThread, PrintsWhyItStopped) {
  auto sensor = std::make_shared<ScriptedSensor::Shared>();
  sensor->script = {axis_failure(1)};
  auto clock = std::make_shared<ManualClock>();
  SlapRecorder slaps;
  auto [stop_tx, stop_rx] = make_channel<StopSignal>();
  StderrLines err;
  accelerometer_thread_main(std::move(stop_rx), std::make_unique<ScriptedSensor>(sensor),
                            slaps.callback(), 0, 0.075F, clock);
  EXPECT_EQ(
      err.take(),
      std::vector<std::string>{
          "Accelerometer detector stopped: Failed to read Y acceleration: device gone (code 19)"});
}

TEST(AccelerometerThread, SaysWhyWhenAFaultEndsIt) {
  const struct {
    std::function<void()> fault;
    const char* line;
  } cases[] = {
      {[] { throw std::runtime_error("driver fault"); },
       "Accelerometer detector stopped: driver fault"},
      {[] { throw 7; }, "Accelerometer detector stopped: unknown error"},
  };
  for (const auto& c : cases) {
    auto sensor = std::make_shared<ScriptedSensor::Shared>();
    SensorStep faulty = at_rest();
    faulty.before = c.fault;
    sensor->script = {at_rest(), faulty, jolt(0.2)};
    auto clock = std::make_shared<ManualClock>();
    SlapRecorder slaps;
    auto [stop_tx, stop_rx] = make_channel<StopSignal>();
    StderrLines err;
    accelerometer_thread_main(std::move(stop_rx), std::make_unique<ScriptedSensor>(sensor),
                              slaps.callback(), 0, 0.075F, clock);
    EXPECT_EQ(err.take(), std::vector<std::string>{c.line});
    EXPECT_TRUE(sensor->released);
    EXPECT_TRUE(slaps.forces().empty());
  }
}

TEST(AccelerometerDetectorOpen, FailsWithTheProbeTextAndReleasesTheSensor) {
  FakeAccelerometerProvider none;
  none.present = false;
  auto missing = AccelerometerDetector::open(0.075F, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No accelerometer found (none here (code 0))");

  FakeAccelerometerProvider silent;
  silent.probe_reads = false;
  auto unreadable = AccelerometerDetector::open(0.075F, silent);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "No accelerometer reading available (no data yet (code 0))");
  EXPECT_TRUE(silent.last_unreadable->released);

  FakeAccelerometerProvider present;
  auto opened = AccelerometerDetector::open(0.3F, present);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value().sensitivity, 0.3F);
  EXPECT_EQ(present.shared->readings_taken, 1);
}

TEST(AccelerometerDetectorOpen, TheCapabilityProbePrintsNothingAndReleasesTheSensor) {
  FakeAccelerometerProvider present;
  FakeAccelerometerProvider none;
  none.present = false;
  StderrLines err;
  EXPECT_TRUE(accelerometer_available(present));
  EXPECT_FALSE(accelerometer_available(none));
  EXPECT_TRUE(err.take().empty());
  EXPECT_TRUE(present.shared->released);
}

} // namespace
} // namespace thudwick::test
