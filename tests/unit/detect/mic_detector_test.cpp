#include "detect/mic_detector.h"

#include "unit/detect/detector_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace thudwick::test {
namespace {

std::vector<float> constant(std::size_t n, float value) { return std::vector<float>(n, value); }

/// Mono: `k` spikes of ±p evenly spread over `n` samples, zero elsewhere. RMS p·√(k/n),
/// crest √(n/k).
std::vector<float> spiky(std::size_t n, std::size_t k, float p) {
  std::vector<float> samples(n, 0.0F);
  for (std::size_t i = 0; i < k; ++i)
    samples[i * (n / k)] = i % 2 ? -p : p;
  return samples;
}

/// A detector fed directly, on a manual clock.
struct MicRun {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SlapRecorder slaps;
  MicDetectorContext context;

  explicit MicRun(float sensitivity, std::uint64_t cooldown_ms = 750, unsigned channels = 1)
      : context(MicDetector::make_context(sensitivity, cooldown_ms, slaps.callback(), channels,
                                          clock)) {}

  void feed(const std::vector<float>& samples) { mic_data_callback(context, samples); }
  void warm_up(std::size_t buffers = 20) {
    for (std::size_t i = 0; i < buffers; ++i)
      feed(constant(480, 0.0F));
  }
  MicState state() {
    std::lock_guard lock(context.state->mutex);
    return context.state->state;
  }
  void set_floor(float floor) {
    std::lock_guard lock(context.state->mutex);
    context.state->state.noise_floor = floor;
  }
  std::size_t slap_count() const { return slaps.forces().size(); }
};

TEST(MicDetector, FixedValuesFollowTheSensitivity) {
  const struct {
    float sensitivity;
    float floor_factor;
  } cases[] = {{0.075F, 1.95F}, {0.5F, 4.5F}, {0.0F, 1.5F}};
  for (const auto& c : cases) {
    MicRun mic(c.sensitivity);
    EXPECT_FLOAT_EQ(mic.context.floor_factor, c.floor_factor) << c.sensitivity;
    EXPECT_EQ(mic.context.min_rms, c.sensitivity);
    const MicState state = mic.state();
    EXPECT_EQ(state.noise_floor, c.sensitivity);
    EXPECT_EQ(state.callbacks_seen, 0U);
    EXPECT_EQ(state.ignore_until, mic.clock->now());
    EXPECT_EQ(state.last_trigger, mic.clock->now() - 10s);
  }
}

TEST(MicDetector, TheFirstTwentyBuffersNeverReportAndRaiseTheFloor) {
  MicRun mic(0.075F);
  const auto loud = spiky(480, 48, 0.9F); // rms about 0.285, crest about 3.2
  float loudest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto buffer = spiky(480, 48, 0.1F + 0.01F * static_cast<float>(i));
    float sum = 0;
    for (float s : buffer)
      sum += s * s;
    loudest = std::max(loudest, std::sqrt(sum / 480.0F));
    mic.feed(i == 19 ? loud : buffer);
  }
  EXPECT_EQ(mic.slap_count(), 0U);
  float loud_rms = 0;
  for (float s : loud)
    loud_rms += s * s;
  loud_rms = std::sqrt(loud_rms / 480.0F);
  EXPECT_FLOAT_EQ(mic.state().noise_floor, std::max(loudest, loud_rms) * 1.2F);
  EXPECT_EQ(mic.state().callbacks_seen, 20U);
}

TEST(MicDetector, WarmUpFloorIsAtLeastTheSensitivityAndAtLeast0003) {
  const struct {
    float sensitivity;
    float sample;
    float floor;
  } cases[] = {{0.075F, 0.0F, 0.075F},
               {0.0F, 0.0F, 0.003F},
               {0.0F, std::numeric_limits<float>::quiet_NaN(), 0.003F}};
  for (const auto& c : cases) {
    MicRun mic(c.sensitivity);
    for (int i = 0; i < 20; ++i)
      mic.feed(constant(480, c.sample));
    EXPECT_EQ(mic.state().noise_floor, c.floor) << c.sensitivity << " " << c.sample;
  }
}

TEST(MicDetector, AfterAQuietWarmUpALoudSharpBufferReports) {
  MicRun mic(0.075F);
  mic.warm_up();
  StderrLines err;
  mic.feed(spiky(64, 16, 0.75F)); // rms 0.375, crest 2
  const auto lines = err.take();
  ASSERT_EQ(mic.slap_count(), 1U);
  EXPECT_EQ(mic.slaps.forces()[0], 1.0F);
  EXPECT_EQ(lines,
            std::vector<std::string>{
                "MicDetector: TRIGGER! rms=0.3750, noise_floor=0.0750, crest=2.00, force=1.00"});
}

TEST(MicDetector, ForceIsTheRmsOverPoint3) {
  const struct {
    float p; // spikes of ±p at a quarter of the samples: rms p/2
    float force;
  } cases[] = {{0.3F, 0.5F}, {0.9F, 1.0F}};
  for (const auto& c : cases) {
    MicRun mic(0.0F);
    mic.warm_up();
    mic.feed(spiky(64, 16, c.p));
    ASSERT_EQ(mic.slap_count(), 1U) << c.p;
    EXPECT_FLOAT_EQ(mic.slaps.forces()[0], c.force);
  }
}

TEST(MicDetector, EveryComparisonOfTheSlapTestHasItsStatedStrictness) {
  // {0.9, q, q, q} has rms exactly 0.5 and crest exactly 1.8 in single precision.
  const float q = 0x1.01b37ap-2F;
  const float just_over_09 = 0.9009F; // rms about 0.5004, crest about 1.8003
  const struct {
    const char* what;
    float sensitivity;
    float floor;
    std::vector<float> buffer;
    bool slap;
  } cases[] = {
      // sensitivity 0.125: floor factor 2.25; spikes give rms 0.125 exactly, crest 2.
      {"rms equal to min_rms", 0.125F, 0.03125F, spiky(64, 16, 0.25F), false},
      {"rms above min_rms", 0.124F, 0.03125F, spiky(64, 16, 0.25F), true},
      // sensitivity 0.25: floor factor 3; rms 0.375 against a floor of 0.125 (unchanged: 2.5 ×
      // 0.125 ≤ 0.375).
      {"rms equal to floor times factor", 0.25F, 0.125F, spiky(64, 16, 0.75F), false},
      {"rms above floor times factor", 0.25F, 0.124F, spiky(64, 16, 0.75F), true},
      {"crest equal to 1.8", 0.25F, 0.125F, {0.9F, q, q, q}, false},
      {"crest above 1.8", 0.25F, 0.125F, {just_over_09, q, q, q}, true},
  };
  for (const auto& c : cases) {
    MicRun mic(c.sensitivity);
    mic.warm_up();
    mic.set_floor(c.floor);
    mic.feed(c.buffer);
    EXPECT_EQ(mic.slap_count(), c.slap ? 1U : 0U) << c.what;
  }
}

TEST(MicDetector, TheFloorMovesSlowlyTowardQuietBuffersOnly) {
  const struct {
    float floor;
    float level; // a constant buffer: rms = level
    float expected;
  } cases[] = {
      {0.1F, 0.0F, std::max(0.003F, 0.0F * 0.003F + 0.1F * 0.997F)},
      {0.1F, 0.2F, std::max(0.003F, 0.2F * 0.003F + 0.1F * 0.997F)},
      {0.1F, 0.25F, 0.1F},    // 2.5 × the floor: unchanged
      {0.003F, 0.0F, 0.003F}, // never below 0.003
  };
  for (const auto& c : cases) {
    MicRun mic(0.075F);
    mic.warm_up();
    mic.set_floor(c.floor);
    mic.feed(constant(480, c.level));
    EXPECT_EQ(mic.state().noise_floor, c.expected) << c.floor << " " << c.level;
    EXPECT_EQ(mic.slap_count(), 0U);
  }
}

TEST(MicDetector, TheIgnoreWindowFreezesEverythingUntilTheCooldownHasPassed) {
  for (const std::uint64_t cooldown : {100ULL, 750ULL}) {
    MicRun mic(0.075F, cooldown);
    mic.warm_up();
    mic.feed(spiky(64, 16, 0.75F));
    ASSERT_EQ(mic.slap_count(), 1U);
    const float floor = mic.state().noise_floor;
    mic.clock->advance(std::chrono::milliseconds(cooldown - 1));
    mic.feed(constant(480, 0.0F)); // quiet, yet the floor stays
    mic.feed(spiky(64, 16, 0.75F));
    EXPECT_EQ(mic.state().noise_floor, floor);
    EXPECT_EQ(mic.slap_count(), 1U) << cooldown;
    mic.clock->advance(1ms);
    mic.feed(spiky(64, 16, 0.75F));
    EXPECT_EQ(mic.slap_count(), 2U) << cooldown;
    EXPECT_EQ(mic.state().ignore_until, mic.clock->now() + std::chrono::milliseconds(cooldown));
  }
}

TEST(MicDetector, ACooldownOverTenSecondsHoldsBackTheFirstSlap) {
  MicRun mic(0.075F, 10'001);
  mic.warm_up();
  mic.feed(spiky(64, 16, 0.75F));
  EXPECT_EQ(mic.slap_count(), 0U);
  mic.clock->advance(1ms);
  mic.feed(spiky(64, 16, 0.75F));
  EXPECT_EQ(mic.slap_count(), 1U);
}

TEST(MicDetector, OnlyTheFirstChannelOfEachFrameCounts) {
  // 480 stereo samples: spikes on the right channel only, then on the left only.
  std::vector<float> right(480, 0.0F), left(480, 0.0F);
  for (std::size_t i = 0; i < 480; i += 8) {
    right[i + 1] = 0.9F;
    left[i] = 0.9F;
  }
  MicRun mic(0.075F, 750, 2);
  mic.warm_up();
  mic.feed(right);
  EXPECT_EQ(mic.slap_count(), 0U);
  EXPECT_EQ(mic.state().noise_floor, std::max(0.003F, 0.075F * 0.997F)) << "seen as silence";
  StderrLines err;
  mic.feed(left);
  // 60 spikes of 0.9 in 240 frames: rms 0.45, crest 2.
  EXPECT_EQ(err.take(),
            std::vector<std::string>{
                "MicDetector: TRIGGER! rms=0.4500, noise_floor=0.0748, crest=2.00, force=1.00"});
}

TEST(MicDetector, EveryFrameOfABufferOfAnyLengthCountsWhereverTheSpikeIs) {
  // One spike of 0.9 on the first channel of the first or the last frame, the other channels
  // louder still in every frame: the level is the spike's, whatever the buffer's length and
  // layout, including the frames past the last whole group of eight.
  for (const unsigned channels : {1U, 2U, 3U}) {
    for (const std::size_t frames : {4U, 7U, 8U, 9U, 15U, 17U, 480U, 483U}) {
      for (const bool last : {false, true}) {
        std::vector<float> buffer(frames * channels, 0.0F);
        for (std::size_t f = 0; f < frames; ++f)
          for (unsigned c = 1; c < channels; ++c)
            buffer[f * channels + c] = 0.95F;
        buffer[(last ? frames - 1 : 0) * channels] = 0.9F;
        MicRun mic(0.0F, 750, channels);
        mic.warm_up();
        StderrLines err;
        mic.feed(buffer);
        const float rms = std::sqrt(0.81F / static_cast<float>(frames));
        EXPECT_EQ(err.take(),
                  std::vector<std::string>{fmt::format(
                      "MicDetector: TRIGGER! rms={:.4f}, noise_floor=0.0030, crest={:.2f}, "
                      "force={:.2f}",
                      rms, 0.9F / rms, std::fmin(1.0F, rms / 0.3F))})
            << channels << " channels, " << frames << " frames, spike in the "
            << (last ? "last" : "first") << " frame";
      }
    }
  }
}

TEST(MicDetector, TheLevelIsTheSumOfSquaresInSampleOrderInSinglePrecision) {
  // Noisy buffers with one spike, each tested with min_rms at the level that one single-precision
  // sum of the first channel's squares, taken in sample order, gives: a slap one unit in the
  // last place below it, none at it or above. A sum in another order differs in the last place
  // for about half of such buffers.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525U + 1013904223U;
    return static_cast<float>(seed >> 8) / static_cast<float>(1U << 24); // [0, 1)
  };
  std::vector<std::string> wrong;
  for (int b = 0; b < 400; ++b) {
    const unsigned channels = 1 + b % 2;
    const std::size_t frames = b % 5 == 0 ? 441 : 480;
    std::vector<float> buffer(frames * channels);
    for (float& s : buffer)
      s = 0.1F * (next() - 0.5F);
    buffer[static_cast<std::size_t>(next() * static_cast<float>(frames)) * channels] = 0.9F;
    float sum = 0;
    for (std::size_t i = 0; i < buffer.size(); i += channels)
      sum += buffer[i] * buffer[i];
    const float level = std::sqrt(sum / static_cast<float>(frames));
    const struct {
      float min_rms;
      bool slap;
    } edges[] = {
        {std::nextafter(level, 0.0F), true}, {level, false}, {std::nextafter(level, 1.0F), false}};
    for (const auto& edge : edges) {
      MicRun mic(0.0F, 750, channels);
      mic.warm_up();
      mic.context.min_rms = edge.min_rms;
      {
        StderrLines quiet; // the TRIGGER lines
        mic.feed(buffer);
      }
      if (mic.slap_count() != (edge.slap ? 1U : 0U))
        wrong.push_back(fmt::format("buffer {} ({} channels): min_rms {:a} against {:a}", b,
                                    channels, edge.min_rms, level));
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(MicDetector, ABufferShorterThanOneFrameIsNotCountedAndZeroChannelsMeansOne) {
  MicRun stereo(0.075F, 750, 2);
  stereo.feed({0.5F});
  EXPECT_EQ(stereo.state().callbacks_seen, 0U);
  stereo.feed({0.5F, 0.5F, 0.5F}); // one whole frame and a half
  EXPECT_EQ(stereo.state().callbacks_seen, 1U);

  MicRun none(0.075F, 750, 0);
  none.feed({0.0F});
  EXPECT_EQ(none.state().callbacks_seen, 1U);
  none.warm_up(19);
  none.feed(spiky(64, 16, 0.75F));
  EXPECT_EQ(none.slap_count(), 1U);
}

TEST(MicDetector, NothingHappensOnceRunningIsCleared) {
  MicRun mic(0.075F);
  mic.warm_up();
  mic.context.running->store(false);
  mic.feed(spiky(64, 16, 0.75F));
  EXPECT_EQ(mic.slap_count(), 0U);
  EXPECT_EQ(mic.state().callbacks_seen, 20U);
}

TEST(MicDetector, StreamErrorsArePrintedAndChangeNothing) {
  StderrLines err;
  mic_error_callback("device unplugged");
  EXPECT_EQ(err.take(), std::vector<std::string>{"Audio input error: device unplugged"});
}

TEST(MicDetectorStart, BuildsAFloatStreamFromTheDefaultConfiguration) {
  auto host = std::make_shared<FakeAudioHost>();
  auto clock = std::make_shared<ManualClock>();
  SlapRecorder slaps;
  StderrLines err;
  Detector detector =
      MicDetector::start(0.075F, 150, slaps.callback(), fake_backends(nullptr, host, clock));
  EXPECT_EQ(err.take(),
            (std::vector<std::string>{
                "MicDetector: Using input device: Ok(\"Fake mic\")",
                "MicDetector: Config: AudioInputConfig { channels: 2, sample_rate: 44100, "
                "buffer_size: Range { min: 64, max: 4096 }, sample_format: I16 }"}));
  ASSERT_TRUE(std::holds_alternative<Detector::Mic>(detector.kind));
  ASSERT_EQ(host->streams().size(), 1U);
  const auto stream = host->streams()[0];
  EXPECT_EQ(stream->config.channels, 2);
  EXPECT_EQ(stream->config.sample_rate, 44100U);
  EXPECT_TRUE(stream->played);
  EXPECT_TRUE(std::get<Detector::Mic>(detector.kind).running->load());

  // The stream's callbacks are the detector's: stereo, cooldown 150 ms unchanged.
  std::vector<float> left(480, 0.0F);
  for (std::size_t i = 0; i < 480; i += 8)
    left[i] = 0.9F;
  for (int i = 0; i < 20; ++i)
    host->feed(std::vector<float>(480, 0.0F));
  StderrLines lines;
  host->feed(left);
  clock->advance(149ms);
  host->feed(left);
  clock->advance(1ms);
  host->feed(left);
  stream->on_error("overrun");
  const auto printed = lines.take();
  EXPECT_EQ(slaps.forces().size(), 2U);
  EXPECT_EQ(printed.back(), "Audio input error: overrun");
  stop_detector(detector);
  EXPECT_TRUE(stream->closed);
}

TEST(MicDetectorStart, ALostServerAndItsReturnAreOneLineEachAndListeningGoesOn) {
  auto host = std::make_shared<FakeAudioHost>();
  auto clock = std::make_shared<ManualClock>();
  SlapRecorder slaps;
  StderrLines start_lines;
  Detector detector =
      MicDetector::start(0.075F, 150, slaps.callback(), fake_backends(nullptr, host, clock));
  start_lines.take();
  ASSERT_EQ(host->streams().size(), 1U);
  const auto stream = host->streams()[0];
  for (int i = 0; i < 20; ++i)
    host->feed(std::vector<float>(480, 0.0F));
  StderrLines lines;
  stream->on_error("Connection terminated");
  stream->on_restored();
  // The same detector, past its warm-up: the first knock after the return is heard.
  std::vector<float> left(480, 0.0F);
  for (std::size_t i = 0; i < 480; i += 8)
    left[i] = 0.9F;
  host->feed(left);
  const auto printed = lines.take();
  ASSERT_EQ(printed.size(), 3U);
  EXPECT_EQ(printed[0], "Audio input error: Connection terminated");
  EXPECT_EQ(printed[1], "Audio input restored");
  EXPECT_EQ(printed[2].rfind("MicDetector: TRIGGER!", 0), 0U) << printed[2];
  EXPECT_EQ(slaps.forces().size(), 1U);
  EXPECT_EQ(host->streams().size(), 1U) << "no new stream";
  stop_detector(detector);
}

TEST(MicDetectorStart, EveryFailureEndsInOneLineAndNoDetector) {
  const std::string device = "MicDetector: Using input device: Ok(\"Fake mic\")";
  const std::string config =
      "MicDetector: Config: AudioInputConfig { channels: 2, sample_rate: 44100, "
      "buffer_size: Range { min: 64, max: 4096 }, sample_format: I16 }";
  const struct {
    const char* what;
    std::function<void(FakeAudioHost&)> arrange;
    std::vector<std::string> lines;
    bool closed;
  } cases[] = {
      {"no device",
       [](FakeAudioHost& h) { h.device_present = false; },
       {"Failed to start microphone detector: No input device found"},
       false},
      {"no config",
       [](FakeAudioHost& h) { h.config = failure(std::string("busy")); },
       {device, "Failed to start microphone detector: Failed to get input config: busy"},
       false},
      {"no stream",
       [](FakeAudioHost& h) { h.build_error = "format not supported"; },
       {device, config,
        "Failed to start microphone detector: Failed to build stream: format not supported"},
       false},
      {"no start",
       [](FakeAudioHost& h) { h.play_error = "suspended"; },
       {device, config,
        "Failed to start microphone detector: Failed to play microphone stream: suspended"},
       true},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeAudioHost>();
    c.arrange(*host);
    SlapRecorder slaps;
    StderrLines err;
    Detector detector =
        MicDetector::start(0.075F, 750, slaps.callback(),
                           fake_backends(nullptr, host, std::make_shared<ManualClock>()));
    EXPECT_EQ(err.take(), c.lines) << c.what;
    EXPECT_TRUE(detector.is_none()) << c.what;
    if (c.closed) {
      ASSERT_EQ(host->streams().size(), 1U);
      EXPECT_TRUE(host->streams()[0]->closed) << c.what;
    }
  }
}

TEST(MicDetectorStart, ANameThatCannotBeReadIsShownAndTheStartGoesOn) {
  auto host = std::make_shared<FakeAudioHost>();
  host->name = failure(std::string("no such property"));
  SlapRecorder slaps;
  StderrLines err;
  Detector detector = MicDetector::start(
      0.075F, 750, slaps.callback(), fake_backends(nullptr, host, std::make_shared<ManualClock>()));
  const auto lines = err.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "MicDetector: Using input device: Err(\"no such property\")");
  EXPECT_TRUE(std::holds_alternative<Detector::Mic>(detector.kind));
}

} // namespace
} // namespace thudwick::test
