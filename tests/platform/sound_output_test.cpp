// The sound thread on the real output, against the private sound server: what is played is
// recorded from the null sink's monitor (48 kHz stereo float, the clips' own format, so the
// server passes samples through unchanged).

#include "platform/decoder.h"
#include "sound/builtin_sounds.h"
#include "sound/sound_manager.h"
#include "sound/sound_thread.h"
#include "support/audio_fixtures.h"
#include "support/fake_audio_output.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = SoundMode::Kind;
using test::write_file;

constexpr int kRate = 48000;
/// Extra time for the recorder to be listening before anything plays, on a busy machine.
constexpr auto kRecorderSettle = 400ms;

/// Records `action` until a recording holds the whole sound with silence on both sides: a
/// recorder that connected late misses the start, and the run is repeated (three at most).
std::vector<float> record_whole(const test::PulseServer& server,
                                const std::function<void()>& action,
                                std::chrono::milliseconds tail) {
  std::vector<float> recording;
  for (int attempt = 0; attempt < 3; ++attempt) {
    recording = server.record_output(
        [&] {
          std::this_thread::sleep_for(kRecorderSettle);
          action();
        },
        tail);
    std::size_t first = recording.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < recording.size(); ++i)
      if (std::fabs(recording[i]) > 0.001F) {
        first = std::min(first, i);
        last = i;
      }
    if (first > 2 * 480 && last + 2 * 480 < recording.size())
      break;
  }
  return recording;
}

void write_clip(const fs::path& path, const std::vector<float>& stereo) {
  write_file(path, test::as_string(
                       test::encode_sound(stereo, 2, kRate, test::SoundFileFormat::wav_float)));
}

/// A real sound thread on the real output, with its lines recorded.
struct RealSoundThread {
  std::shared_ptr<test::LineRecorder> lines = std::make_shared<test::LineRecorder>();
  std::shared_ptr<SoundManager> manager;
  std::string error;
  std::future<void> exited;

  bool start(const fs::path& storage) {
    auto done = std::make_shared<std::promise<void>>();
    exited = done->get_future();
    SoundThreadOptions options;
    options.print = [lines = lines](const std::string& line) { lines->sink()(line); };
    options.on_exit = [done] { done->set_value(); };
    manager = SoundManager::create(storage.string(), std::move(options), error);
    return manager != nullptr;
  }
  ~RealSoundThread() {
    manager.reset();
    if (exited.valid()) {
      EXPECT_EQ(exited.wait_for(10s), std::future_status::ready) << "the sound thread did not end";
    }
  }
};

/// Frames of the left channel within 0.002 of `level`.
std::size_t frames_at(const std::vector<float>& recording, float level) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < recording.size(); i += 2)
    n += std::fabs(recording[i] - level) < 0.002F;
  return n;
}

class SoundOutput : public ::testing::Test {
protected:
  void SetUp() override {
    server = std::make_unique<test::PulseServer>();
    ASSERT_TRUE(server->ok()) << server->error();
    server->use_in_this_process();
  }
  std::unique_ptr<test::PulseServer> server;
  test::TempDir storage{"thudwick-sound-out"};
};

TEST_F(SoundOutput, TestSoundInTheSexyPackSoundsAtTheFactor) {
  // A WAV stored as .mp3 plays like any other: the content decides.
  const struct {
    const char* name;
    float amplitude;
  } clips[] = {{"tone.mp3", 0.5F}, {"loud.wav", 0.9F}};
  for (const auto& clip : clips)
    write_clip(storage / "sexy" / clip.name,
               test::sine_samples(441.0F, clip.amplitude, kRate / 2, 2, kRate));
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  const float factor = 1.4608F;
  for (const auto& clip : clips) {
    sound.manager->select_sound(std::string(clip.name));
    const auto recording = record_whole(
        *server,
        [&] {
          sound.manager->play(0.7F);
          sound.manager->has_sounds(SoundMode::sexy());
        },
        800ms);
    // What should arrive: every sample times the factor, clamped.
    const auto source = test::sine_samples(441.0F, clip.amplitude, kRate / 2, 2, kRate);
    double expected_energy = 0;
    std::size_t expected_clamped = 0;
    for (float s : source) {
      const float out = std::clamp(s * factor, -1.0F, 1.0F);
      expected_energy += static_cast<double>(out) * out;
      expected_clamped += std::fabs(out) >= 1.0F;
    }
    double energy = 0;
    float peak = 0;
    std::size_t clamped = 0;
    for (float s : recording) {
      energy += static_cast<double>(s) * s;
      peak = std::max(peak, std::fabs(s));
      clamped += std::fabs(s) >= 0.9999F;
    }
    std::size_t first_loud = recording.size(), last_loud = 0;
    for (std::size_t i = 0; i < recording.size(); ++i)
      if (std::fabs(recording[i]) > 0.01F) {
        first_loud = std::min(first_loud, i);
        last_loud = i;
      }
    EXPECT_NEAR(energy / expected_energy, 1.0, 0.02)
        << clip.name << ": sound from frame " << first_loud / 2 << " to " << last_loud / 2 << " of "
        << recording.size() / 2;
    EXPECT_NEAR(peak, std::min(clip.amplitude * factor, 1.0F), 0.003F) << clip.name;
    EXPECT_NEAR(static_cast<double>(clamped), static_cast<double>(expected_clamped),
                0.02 * static_cast<double>(expected_clamped) + 4)
        << clip.name;
  }
  EXPECT_TRUE(sound.lines->lines().empty());
}

TEST_F(SoundOutput, ABuiltinClipOfTheSexyPackSoundsAtTheFactor) {
  // The built-in clip is resampled and spread over both channels by the server, which keeps
  // its energy per second: compare that, with the clip's own samples times the factor.
  const BuiltinSound& clip = builtin_pack(Kind::sexy)->sounds[0];
  std::string error;
  auto decoder = open_decoder(std::vector<std::uint8_t>(clip.data.begin(), clip.data.end()), error);
  ASSERT_TRUE(decoder) << error;
  const AudioFormat format = decoder->format();
  double expected_energy = 0;
  float expected_peak = 0;
  std::vector<float> chunk(4096 * static_cast<std::size_t>(format.channels));
  for (std::size_t n; (n = decoder->read(chunk)) > 0;)
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(format.channels); ++i) {
      const float out = std::clamp(chunk[i] * 1.4608F, -1.0F, 1.0F);
      expected_energy += static_cast<double>(out) * out;
      expected_peak = std::max(expected_peak, std::fabs(out));
    }
  expected_energy *= (2.0 / format.channels) * kRate / format.sample_rate;

  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->select_sound(std::string(clip.name));
  const auto recording = record_whole(
      *server,
      [&] {
        sound.manager->play(0.7F);
        sound.manager->has_sounds(SoundMode::sexy());
      },
      1000ms);
  double energy = 0;
  float peak = 0;
  for (float s : recording) {
    energy += static_cast<double>(s) * s;
    peak = std::max(peak, std::fabs(s));
  }
  EXPECT_NEAR(energy / expected_energy, 1.0, 0.05);
  EXPECT_NEAR(peak / expected_peak, 1.0, 0.05);
  EXPECT_TRUE(sound.lines->lines().empty());
}

TEST_F(SoundOutput, ASecondPlayCutsTheFirstOff) {
  write_clip(storage / "pain" / "long.wav", test::constant_samples(0.2F, 2 * kRate, 2));
  write_clip(storage / "pain" / "short.wav", test::constant_samples(0.5F, 3 * kRate / 10, 2));
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->set_mode(SoundMode::of(Kind::pain));
  const auto recording = record_whole(
      *server,
      [&] {
        sound.manager->select_sound(std::string("long.wav"));
        sound.manager->play(0.9F); // factor 1.0 in pain
        std::this_thread::sleep_for(400ms);
        sound.manager->select_sound(std::string("short.wav"));
        sound.manager->play(0.9F);
        sound.manager->has_sounds(SoundMode::sexy());
      },
      900ms);
  const std::size_t long_frames = frames_at(recording, 0.2F);
  const std::size_t short_frames = frames_at(recording, 0.5F);
  EXPECT_GT(long_frames, static_cast<std::size_t>(kRate / 10)) << "the first sound never played";
  EXPECT_LT(long_frames, static_cast<std::size_t>(kRate)) << "the first sound was not cut off";
  EXPECT_NEAR(static_cast<double>(short_frames), 0.3 * kRate, 0.05 * kRate);
  EXPECT_EQ(frames_at(recording, 0.7F), 0U) << "the two sounds overlapped";
  // Nothing of the first comes back after the second.
  std::size_t last_short = 0;
  for (std::size_t i = 0; i < recording.size(); i += 2)
    if (std::fabs(recording[i] - 0.5F) < 0.002F)
      last_short = i;
  for (std::size_t i = last_short + 2; i < recording.size(); i += 2)
    ASSERT_LT(std::fabs(recording[i]), 0.002F) << "frame " << i / 2;
}

TEST_F(SoundOutput, ADecodeFailureLeavesThePreviousSoundPlaying) {
  write_clip(storage / "pain" / "one-second.wav", test::constant_samples(0.2F, kRate, 2));
  write_file(storage / "pain" / "bad.mp3", "no sound in here");
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->set_mode(SoundMode::of(Kind::pain));
  const auto recording = record_whole(
      *server,
      [&] {
        sound.manager->select_sound(std::string("one-second.wav"));
        sound.manager->play(0.9F);
        std::this_thread::sleep_for(300ms);
        sound.manager->select_sound(std::string("bad.mp3"));
        sound.manager->play(0.9F);
        sound.manager->has_sounds(SoundMode::sexy());
      },
      1200ms);
  EXPECT_NEAR(static_cast<double>(frames_at(recording, 0.2F)), kRate, 0.03 * kRate);
  // One line per run of the action (a late recorder repeats it).
  const auto lines = sound.lines->lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
    EXPECT_EQ(line.rfind("Failed to decode sound 'bad.mp3': ", 0), 0U) << line;
}

TEST_F(SoundOutput, ALostServerFailsNewSinksAndNoServerFailsTheStart) {
  write_clip(storage / "pain" / "a.wav", test::constant_samples(0.2F, kRate / 10, 2));
  {
    RealSoundThread sound;
    ASSERT_TRUE(sound.start(storage.path())) << sound.error;
    sound.manager->set_mode(SoundMode::of(Kind::pain));
    sound.manager->select_sound(std::string("a.wav"));
    server.reset(); // stops the daemon by its pid
    sound.manager->play(0.9F);
    sound.manager->has_sounds(SoundMode::sexy());
    const auto lines = sound.lines->lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("Failed to create audio sink: ", 0), 0U) << lines[0];
  }
  RealSoundThread none;
  EXPECT_FALSE(none.start(storage / "fresh"));
  EXPECT_EQ(none.error, "Failed to open audio output: Connection refused");
  EXPECT_TRUE(fs::is_directory(storage / "fresh" / "custom"));
}

} // namespace
} // namespace thudwick
