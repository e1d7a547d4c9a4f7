// The sound thread on the real output, against the private sound server: what is played is
// recorded from the null sink's monitor (48 kHz stereo float, the clips' own format, so the
// server passes samples through unchanged).

#include "platform/decoder.h"
#include "platform/linux/linux_platform.h"
#include "sound/builtin_sounds.h"
#include "sound/sound_manager.h"
#include "sound/sound_thread.h"
#include "support/audio_fixtures.h"
#include "support/fake_audio_output.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = SoundMode::Kind;
using test::write_file;

constexpr int kRate = 48000;
/// Extra time for the recorder to be listening before anything plays, on a busy machine.
constexpr auto kRecorderSettle = 400ms;

/// Records `action` until a recording holds the whole sound with silence on both sides and
/// about as many frames as the time it took: a recorder that connected late misses the start,
/// and one starved by a busy machine loses frames. Such a run is repeated (three at most).
std::vector<float> record_whole(const test::PulseServer& server,
                                const std::function<void()>& action,
                                std::chrono::milliseconds tail) {
  std::vector<float> recording;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::chrono::steady_clock::time_point acted;
    recording = server.record_output(
        [&] {
          std::this_thread::sleep_for(kRecorderSettle);
          acted = std::chrono::steady_clock::now();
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
    // From the action on, the recording must cover the time that passed, within 5 %.
    const double covered =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - acted).count();
    const bool whole = first > 2 * 480 && last + 2 * 480 < recording.size();
    const bool complete =
        static_cast<double>(recording.size()) / 2 >=
        0.95 * (covered + std::chrono::duration<double>(kRecorderSettle).count()) * kRate -
            0.3 * kRate;
    if (whole && complete)
      break;
  }
  return recording;
}

/// Level statistics of the samples louder than a floor: gaps and silence do not change them.
struct Level {
  double rms = 0;
  float peak = 0;
  double clamped_fraction = 0; // of the loud samples, those at full scale
};
Level level_of(const std::vector<float>& samples, float full_scale = 0.9999F) {
  double sum = 0;
  std::size_t loud = 0;
  std::size_t clamped = 0;
  Level level;
  for (float s : samples) {
    const float a = std::fabs(s);
    level.peak = std::max(level.peak, a);
    if (a < 0.05F)
      continue;
    ++loud;
    sum += static_cast<double>(s) * s;
    clamped += a >= full_scale;
  }
  if (loud > 0) {
    level.rms = std::sqrt(sum / static_cast<double>(loud));
    level.clamped_fraction = static_cast<double>(clamped) / static_cast<double>(loud);
  }
  return level;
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
    options.open_output = linux_platform().open_audio_output;
    options.open_decoder = linux_platform().open_decoder;
    options.print = [lines = lines](const std::string& line) { lines->sink()(line); };
    options.on_exit = [done] { done->set_value(); };
    auto created = SoundManager::create(storage.string(), std::move(options));
    if (!created) {
      error = std::move(created).error();
      return false;
    }
    manager = std::move(created).value();
    return true;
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

/// How many playback streams of the given name the server has, as pactl lists them (a client
/// in a process of its own); -1 when pactl could not be run.
int playback_streams_named(const std::string& name) {
  FILE* pipe = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!pipe)
    return -1;
  const std::string wanted = "media.name = \"" + name + "\"";
  int count = 0;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe))
    count += std::string_view(line.data()).find(wanted) != std::string_view::npos;
  return pclose(pipe) == 0 ? count : -1;
}

/// The latency the server set its sink "out" to, in microseconds, as pactl lists it ("configured
/// ... usec"); -1 when it could not be read.
long configured_latency_of_out() {
  FILE* pipe = popen("pactl list sinks 2>/dev/null", "r");
  if (!pipe)
    return -1;
  long configured = -1;
  bool in_out = false;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) {
    const std::string_view text(line.data());
    if (text.find("Name: ") != std::string_view::npos)
      in_out = text.find("Name: out\n") != std::string_view::npos;
    const auto at = text.find("configured ");
    if (in_out && at != std::string_view::npos)
      configured = std::strtol(line.data() + at + 11, nullptr, 10);
  }
  return pclose(pipe) == 0 ? configured : -1;
}

class SoundOutput : public ::testing::TestWithParam<test::SoundServerKind> {
protected:
  void SetUp() override {
    server = std::make_unique<test::PulseServer>(GetParam());
    ASSERT_TRUE(server->ok()) << server->error();
    server->use_in_this_process();
  }
  std::unique_ptr<test::PulseServer> server;
  test::TempDir storage{"thudwick-sound-out"};
};

TEST_P(SoundOutput, TestSoundInTheSexyPackSoundsAtTheFactor) {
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
    auto expected = test::sine_samples(441.0F, clip.amplitude, kRate / 2, 2, kRate);
    for (float& e : expected)
      e = std::clamp(e * factor, -1.0F, 1.0F);
    const Level want = level_of(expected, 1.0F);
    const Level got = level_of(recording);
    EXPECT_NEAR(got.peak, want.peak, 0.003F) << clip.name;
    EXPECT_NEAR(got.rms / want.rms, 1.0, 0.01) << clip.name;
    EXPECT_NEAR(got.clamped_fraction, want.clamped_fraction, 0.01) << clip.name;
  }
  EXPECT_TRUE(sound.lines->lines().empty());
}

TEST_P(SoundOutput, ABuiltinClipOfTheSexyPackSoundsAtTheFactor) {
  // The built-in clip is resampled and spread over both channels by the server, which keeps
  // its level: compare that with the clip's own samples times the factor.
  const BuiltinSound& clip = builtin_pack(Kind::sexy)->sounds[0];
  auto opened = open_decoder(share_bytes(clip.data));
  ASSERT_TRUE(opened) << opened.error();
  auto decoder = std::move(opened).value();
  const AudioFormat format = decoder->format();
  std::vector<float> expected;
  std::vector<float> chunk(4096 * static_cast<std::size_t>(format.channels));
  for (std::size_t n; (n = decoder->read(chunk)) > 0;)
    for (std::size_t k = 0; k < n * static_cast<std::size_t>(format.channels); ++k)
      expected.push_back(std::clamp(chunk[k] * 1.4608F, -1.0F, 1.0F));
  const Level want = level_of(expected, 1.0F);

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
  const Level got = level_of(recording);
  EXPECT_NEAR(got.rms / want.rms, 1.0, 0.05);
  EXPECT_NEAR(got.peak / want.peak, 1.0, 0.05);
  EXPECT_TRUE(sound.lines->lines().empty());
}

TEST_P(SoundOutput, ASecondPlayCutsTheFirstOff) {
  write_clip(storage / "pain" / "long.wav", test::constant_samples(0.2F, 3 * kRate, 2));
  write_clip(storage / "pain" / "short.wav", test::constant_samples(0.5F, 3 * kRate / 10, 2));
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->set_mode(SoundMode::of(Kind::pain));
  const auto recording = record_whole(
      *server,
      [&] {
        sound.manager->select_sound(std::string("long.wav"));
        sound.manager->play(0.9F); // factor 1.0 in pain
        std::this_thread::sleep_for(1000ms);
        sound.manager->select_sound(std::string("short.wav"));
        sound.manager->play(0.9F);
        sound.manager->has_sounds(SoundMode::sexy());
      },
      900ms);
  const std::size_t long_frames = frames_at(recording, 0.2F);
  const std::size_t short_frames = frames_at(recording, 0.5F);
  EXPECT_GT(long_frames, static_cast<std::size_t>(kRate / 10)) << "the first sound never played";
  EXPECT_LT(long_frames, static_cast<std::size_t>(2 * kRate)) << "the first sound was not cut off";
  EXPECT_GT(short_frames, static_cast<std::size_t>(kRate / 5)) << "the second sound never played";
  EXPECT_LT(short_frames, static_cast<std::size_t>(kRate / 3));
  EXPECT_EQ(frames_at(recording, 0.7F), 0U) << "the two sounds overlapped";
  // Nothing of the first comes back after the second.
  std::size_t last_short = 0;
  for (std::size_t i = 0; i < recording.size(); i += 2)
    if (std::fabs(recording[i] - 0.5F) < 0.002F)
      last_short = i;
  for (std::size_t i = last_short + 2; i < recording.size(); i += 2)
    ASSERT_LT(std::fabs(recording[i]), 0.002F) << "frame " << i / 2;
}

TEST_P(SoundOutput, ADecodeFailureLeavesThePreviousSoundPlaying) {
  write_clip(storage / "pain" / "two-seconds.wav", test::constant_samples(0.2F, 2 * kRate, 2));
  write_file(storage / "pain" / "bad.mp3", "no sound in here");
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->set_mode(SoundMode::of(Kind::pain));
  const auto recording = record_whole(
      *server,
      [&] {
        sound.manager->select_sound(std::string("two-seconds.wav"));
        sound.manager->play(0.9F);
        std::this_thread::sleep_for(300ms);
        sound.manager->select_sound(std::string("bad.mp3"));
        sound.manager->play(0.9F);
        sound.manager->has_sounds(SoundMode::sexy());
      },
      2200ms);
  // Had the failure stopped it, about 0.3 s of it would be there.
  EXPECT_GT(frames_at(recording, 0.2F), static_cast<std::size_t>(1.6 * kRate));
  // One line per run of the action (a late recorder repeats it).
  const auto lines = sound.lines->lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
    EXPECT_EQ(line.rfind("Failed to decode sound 'bad.mp3': ", 0), 0U) << line;
}

TEST_P(SoundOutput, ALostServerFailsNewSinksAndNoServerFailsTheStart) {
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

TEST_P(SoundOutput, SoundComesBackOnTheNextPlayAfterTheServerRestarts) {
  write_clip(storage / "pain" / "a.wav", test::constant_samples(0.3F, kRate / 5, 2));
  RealSoundThread sound;
  ASSERT_TRUE(sound.start(storage.path())) << sound.error;
  sound.manager->set_mode(SoundMode::of(Kind::pain));
  sound.manager->select_sound(std::string("a.wav"));
  const auto play = [&] {
    sound.manager->play(0.9F);
    sound.manager->has_sounds(SoundMode::sexy()); // returns once the play was handled
  };
  // Played once, so the output holds a stream open when the server goes.
  EXPECT_GT(frames_at(record_whole(*server, play, 500ms), 0.3F),
            static_cast<std::size_t>(kRate / 10));
  ASSERT_TRUE(sound.lines->lines().empty());

  server->stop();
  play();
  const auto lines = sound.lines->lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("Failed to create audio sink: ", 0), 0U) << lines[0];

  ASSERT_TRUE(server->start()) << server->error();
  const auto recording = record_whole(*server, play, 500ms);
  EXPECT_GT(frames_at(recording, 0.3F), static_cast<std::size_t>(kRate / 10))
      << "no sound after the server came back";
  EXPECT_EQ(sound.lines->lines().size(), 1U) << sound.lines->lines().back();
}

TEST_P(SoundOutput, AFormatReadiedAheadHasItsStreamBeforeTheFirstSinkWhichPlaysOnIt) {
  auto opened = linux_platform().open_audio_output();
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<AudioOutput> output = std::move(opened).value();
  EXPECT_EQ(playback_streams_named("Thudwick sound"), 0);
  output->prepare(AudioFormat{kRate, 2});
  output->prepare(AudioFormat{kRate, 2}); // the same stream, not a second one
  int streams = 0;
  for (int i = 0; i < 50 && (streams = playback_streams_named("Thudwick sound")) == 0; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(streams, 1) << "no stream opened ahead";

  // Records a new sink of the format playing 200 ms at `level`.
  std::unique_ptr<AudioSink> sink;
  const auto play_level = [&](float level) {
    return record_whole(
        *server,
        [&] {
          // Decoded afresh for each attempt of the recording.
          auto decoded = linux_platform().open_decoder(
              share_bytes(test::encode_sound(test::constant_samples(level, kRate / 5, 2), 2, kRate,
                                             test::SoundFileFormat::wav_float)));
          ASSERT_TRUE(decoded) << decoded.error();
          auto made = output->create_sink(AudioFormat{kRate, 2});
          ASSERT_TRUE(made) << made.error();
          sink = std::move(made).value();
          sink->set_volume(1.0F);
          EXPECT_TRUE(sink->append(std::move(decoded).value()));
        },
        500ms);
  };
  EXPECT_GT(frames_at(play_level(0.3F), 0.3F), static_cast<std::size_t>(kRate / 10));
  EXPECT_EQ(playback_streams_named("Thudwick sound"), 1);

  // A second sound after the stream ran dry for a while plays whole as well.
  std::this_thread::sleep_for(1s);
  EXPECT_GT(frames_at(play_level(0.4F), 0.4F), static_cast<std::size_t>(kRate / 10));
}

TEST_P(SoundOutput, AStreamOfAnyRateAsksTheSinkForBlocksOfAtLeastAQuarterOfItsFirstWrite) {
  if (GetParam() == test::SoundServerKind::pipewire)
    GTEST_SKIP() << "PipeWire's pulse layer lists no configured latency of its sinks";
  // The sink mixes in blocks of the shortest step its streams ask for, in its own whole frames:
  // a step of 7.5 ms keeps them in step with the microphone's 10 ms buffers.
  for (const int rate : {48000, 44100, 22050, 96000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    auto opened = linux_platform().open_audio_output();
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<AudioOutput> output = std::move(opened).value();
    output->prepare(AudioFormat{rate, 2});
    int streams = 0;
    for (int i = 0; i < 50 && (streams = playback_streams_named("Thudwick sound")) != 1; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(streams, 1);
    const long configured = configured_latency_of_out();
    EXPECT_GE(configured, 7500);
    EXPECT_LE(configured, 7500 + 1000000 / rate + 1);
    output.reset();
    for (int i = 0; i < 50 && playback_streams_named("Thudwick sound") != 0; ++i)
      std::this_thread::sleep_for(100ms);
  }
}

/// A real decoder whose reads stall once, `after` frames in, as a busy machine holds up the
/// output's thread.
class StallingDecoder final : public Decoder {
public:
  StallingDecoder(std::unique_ptr<Decoder> inner, std::size_t after,
                  std::chrono::milliseconds stall)
      : inner_(std::move(inner)), after_(after), stall_(stall) {}
  AudioFormat format() const override { return inner_->format(); }
  std::size_t read(std::span<float> out) override {
    if (!stalled_ && frames_ >= after_) {
      stalled_ = true;
      std::this_thread::sleep_for(stall_);
    }
    const std::size_t n = inner_->read(out);
    frames_ += n;
    return n;
  }

private:
  std::unique_ptr<Decoder> inner_;
  std::size_t after_;
  std::chrono::milliseconds stall_;
  std::size_t frames_ = 0;
  bool stalled_ = false;
};

/// A clip far longer than the stream's buffer, of a format the output may keep a stream for.
struct LongClip {
  const char* name;
  AudioFormat format;
  int seconds;
  /// Early in the long pause the clip's sink is let go, as the sound player does when the next
  /// sound (of any format) starts, and later the output is told to ready the clip's format
  /// again, as the player does for its pack's formats when the pack is reloaded.
  bool let_go_and_readied;
};
void PrintTo(const LongClip& clip, std::ostream* out) { *out << clip.name; }

/// Where sound was heard in one stretch of a recording, in 10 ms windows.
struct Heard {
  double span = 0;        // first sounding window to last, seconds
  double sounding = 0;    // seconds of sounding windows
  double longest_gap = 0; // seconds of the longest silence between the first and the last
  double starts_at = 0;   // seconds into the recording
};
Heard heard_between(const std::vector<float>& recording, double from_s, double to_s) {
  constexpr std::size_t kWindow = kRate / 100;
  const std::size_t windows = recording.size() / 2 / kWindow;
  const auto first_window = static_cast<std::size_t>(std::max(0.0, from_s) * 100);
  const std::size_t end_window = std::min(windows, static_cast<std::size_t>(to_s * 100));
  Heard heard;
  std::size_t first = end_window;
  std::size_t last = 0;
  std::size_t sounding = 0;
  std::size_t gap = 0;
  std::size_t longest_gap = 0;
  for (std::size_t w = first_window; w < end_window; ++w) {
    double sum = 0;
    for (std::size_t i = w * kWindow * 2; i < (w + 1) * kWindow * 2; ++i)
      sum += static_cast<double>(recording[i]) * recording[i];
    const bool loud = std::sqrt(sum / (2 * kWindow)) > 0.02;
    if (!loud) {
      ++gap;
      continue;
    }
    if (first == end_window)
      first = w;
    else
      longest_gap = std::max(longest_gap, gap);
    gap = 0;
    last = w;
    ++sounding;
  }
  if (first == end_window)
    return heard;
  heard.span = static_cast<double>(last - first + 1) / 100;
  heard.sounding = static_cast<double>(sounding) / 100;
  heard.longest_gap = static_cast<double>(longest_gap) / 100;
  heard.starts_at = static_cast<double>(first) / 100;
  return heard;
}

/// What the server wrote to its log so far.
std::string server_log(const test::PulseServer& server) {
  std::string text;
  for (const char* name : {"pulse.log", "pulse.out", "pipewire.out"}) {
    std::ifstream in(server.runtime_dir() / name);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

class LongSoundOutput
    : public ::testing::TestWithParam<std::tuple<test::SoundServerKind, LongClip>> {
protected:
  void SetUp() override {
    server = std::make_unique<test::PulseServer>(std::get<0>(GetParam()));
    ASSERT_TRUE(server->ok()) << server->error();
    server->use_in_this_process();
  }
  std::unique_ptr<test::PulseServer> server;
};

TEST_P(LongSoundOutput, PlaysWholeAfterAPauseShorterAndOneLongerThanTheIdleTime) {
  // The stream of the format plays a short sound, then stays idle for a while before the long
  // clip, once for less than the output's 10 s before it corks an idle stream and once for
  // more. Each time the whole clip must be heard, from its start to its end, nothing left out,
  // and the server must have refused none of it.
  const LongClip& clip = std::get<1>(GetParam());
  const AudioFormat format = clip.format;
  const auto channels = static_cast<std::size_t>(format.channels);
  const std::vector<std::uint8_t> encoded =
      test::encode_sound(test::sine_samples(480.0F, 0.3F, clip.seconds * format.sample_rate,
                                            format.channels, format.sample_rate),
                         format.channels, format.sample_rate, test::SoundFileFormat::wav16);
  const std::vector<std::uint8_t> primer = test::encode_sound(
      test::sine_samples(480.0F, 0.3F, format.sample_rate / 2, format.channels, format.sample_rate),
      format.channels, format.sample_rate, test::SoundFileFormat::wav16);
  ASSERT_FALSE(encoded.empty());
  ASSERT_FALSE(primer.empty());
  // The decode says how long the clip is.
  double clip_seconds = 0;
  {
    auto decoded =
        linux_platform().open_decoder(share_bytes(std::span<const std::uint8_t>(encoded)));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto decoder = std::move(decoded).value();
    ASSERT_EQ(decoder->format(), format);
    std::vector<float> chunk(8192 * channels);
    std::size_t frames = 0;
    for (std::size_t n; (n = decoder->read(chunk)) > 0;)
      frames += n;
    clip_seconds = static_cast<double>(frames) / format.sample_rate;
  }
  ASSERT_NEAR(clip_seconds, clip.seconds, 0.001);

  auto opened = linux_platform().open_audio_output();
  ASSERT_TRUE(opened) << opened.error();
  std::unique_ptr<AudioOutput> output = std::move(opened).value();
  std::unique_ptr<AudioSink> sink;
  const auto play = [&](const std::vector<std::uint8_t>& bytes) {
    auto decoded = linux_platform().open_decoder(share_bytes(std::span<const std::uint8_t>(bytes)));
    ASSERT_TRUE(decoded) << decoded.error();
    auto made = output->create_sink(format);
    ASSERT_TRUE(made) << made.error();
    sink = std::move(made).value();
    sink->set_volume(1.0F);
    EXPECT_TRUE(sink->append(std::move(decoded).value()));
  };
  const auto clip_time = std::chrono::duration<double>(clip_seconds);
  constexpr auto kShortPause = 7s;
  constexpr auto kLongPause = 14s;
  std::chrono::steady_clock::time_point started;
  std::array<double, 2> played_at{};
  const std::vector<float> recording = server->record_output(
      [&] {
        std::this_thread::sleep_for(kRecorderSettle);
        started = std::chrono::steady_clock::now();
        const auto since_start = [&] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        play(primer);
        std::this_thread::sleep_for(500ms + kShortPause);
        played_at[0] = since_start();
        play(encoded);
        std::this_thread::sleep_for(clip_time + 300ms);
        if (clip.let_go_and_readied)
          sink.reset();
        std::this_thread::sleep_for(kLongPause / 2 - 300ms);
        if (clip.let_go_and_readied)
          output->prepare(format);
        std::this_thread::sleep_for(kLongPause / 2);
        played_at[1] = since_start();
        play(encoded);
        std::this_thread::sleep_for(clip_time);
      },
      3000ms); // PipeWire's monitor hands over the last second or so late
  // The recording began a little before the action, whose start is counted from there.
  const double offset = std::chrono::duration<double>(kRecorderSettle).count();
  const std::array<Heard, 2> heard = {
      heard_between(recording, offset + played_at[0] - 1, offset + played_at[1] - 1),
      heard_between(recording, offset + played_at[1] - 1, 1e9)};
  const char* pauses[] = {"after a pause shorter than the idle time",
                          "after a pause longer than the idle time"};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << clip.name << ", " << pauses[i] << ": heard " << heard[i].sounding << " s over "
                 << heard[i].span << " s from " << heard[i].starts_at
                 << " s into the recording, longest gap " << heard[i].longest_gap << " s");
    // A busy machine (or a sanitizer) may make the stream run dry now and then, which costs a
    // few milliseconds of the sound each time; a piece lost to the server's queue is seconds.
    EXPECT_GE(heard[i].sounding, clip_seconds - 1.0);
    EXPECT_LE(heard[i].span, clip_seconds + 2.5);
    EXPECT_LE(heard[i].longest_gap, 1.0);
  }
  const std::string log = server_log(*server);
  EXPECT_EQ(log.find("Failed to push data into queue"), std::string::npos) << log;
  EXPECT_EQ(log.find("OVERFLOW"), std::string::npos) << log;
}

/// Jumps of a pure tone's phase from one block of whole periods to the next, in the left channel
/// of the stretches where it sounds: a skip or a repeat of even one sample moves the phase, a
/// gap of silence ends a stretch. `tone_hz` divides the rate.
int phase_jumps(const std::vector<float>& recording, int tone_hz) {
  const std::size_t period = static_cast<std::size_t>(kRate / tone_hz);
  const std::size_t block = 12 * period;
  const double w = 2 * std::numbers::pi * tone_hz / kRate;
  const std::size_t frames = recording.size() / 2;
  int jumps = 0;
  bool in_stretch = false;
  double last = 0;
  for (std::size_t at = 0; at + block <= frames; at += block) {
    double i = 0;
    double q = 0;
    double energy = 0;
    for (std::size_t n = at; n < at + block; ++n) {
      const double x = recording[2 * n];
      i += x * std::cos(w * static_cast<double>(n));
      q += x * std::sin(w * static_cast<double>(n));
      energy += x * x;
    }
    // A block that is not the tone at full level throughout (an edge of the sound, a gap)
    // ends the stretch; what comes next is compared with nothing before it.
    const double amplitude = 2 * std::hypot(i, q) / static_cast<double>(block);
    const double rms = std::sqrt(energy / static_cast<double>(block));
    if (amplitude < 0.2 || std::fabs(rms - amplitude / std::sqrt(2.0)) > 0.02 * amplitude) {
      in_stretch = false;
      continue;
    }
    const double phase = std::atan2(i, q);
    if (in_stretch && std::fabs(std::remainder(phase - last, 2 * std::numbers::pi)) > 0.03)
      ++jumps;
    in_stretch = true;
    last = phase;
  }
  return jumps;
}

/// What the sink's monitor heard of a `seconds`-long stereo tone whose writer stalls for `stall`
/// once `stall_at` frames of it have been decoded.
std::vector<float> record_stalled_tone(test::PulseServer& server, int seconds, float tone_hz,
                                       std::size_t stall_at, std::chrono::milliseconds stall) {
  auto decoded = linux_platform().open_decoder(
      share_bytes(test::encode_sound(test::sine_samples(tone_hz, 0.3F, seconds * kRate, 2, kRate),
                                     2, kRate, test::SoundFileFormat::wav16)));
  EXPECT_TRUE(decoded) << decoded.error();
  auto opened = linux_platform().open_audio_output();
  EXPECT_TRUE(opened) << opened.error();
  if (!decoded || !opened)
    return {};
  std::unique_ptr<AudioOutput> output = std::move(opened).value();
  std::unique_ptr<AudioSink> sink;
  return server.record_output(
      [&] {
        std::this_thread::sleep_for(kRecorderSettle);
        auto made = output->create_sink(AudioFormat{kRate, 2});
        ASSERT_TRUE(made) << made.error();
        sink = std::move(made).value();
        sink->set_volume(1.0F);
        EXPECT_TRUE(sink->append(
            std::make_unique<StallingDecoder>(std::move(decoded).value(), stall_at, stall)));
        std::this_thread::sleep_for(std::chrono::seconds(seconds) + stall);
      },
      800ms);
}

TEST_P(SoundOutput, ALongSoundRidesOutAStallOfItsWriterWhole) {
  // A busy machine keeps the output's thread from running for a good part of a second, three
  // seconds into a six-second sound: what the server holds queued ahead plays meanwhile, and the
  // sound is heard whole, without a gap, a skip or a repeat.
  constexpr int kSeconds = 6;
  constexpr int kToneHz = 480;
  const std::vector<float> recording = record_stalled_tone(
      *server, kSeconds, static_cast<float>(kToneHz), static_cast<std::size_t>(3 * kRate), 400ms);
  ASSERT_FALSE(recording.empty());
  const Heard heard = heard_between(recording, 0, 1e9);
  SCOPED_TRACE(testing::Message() << "heard " << heard.sounding << " s over " << heard.span
                                  << " s, longest gap " << heard.longest_gap << " s");
  EXPECT_GE(heard.sounding, kSeconds - 0.02);
  EXPECT_EQ(heard.longest_gap, 0.0);
  EXPECT_EQ(phase_jumps(recording, kToneHz), 0);
}

TEST_P(SoundOutput, ASoundThatStallsGoesOnWhereItWasWithNoneOfItLost) {
  // Early in a five-second sound the output's thread stalls for longer than the server keeps
  // queued ahead (what was decoded up to two seconds in has been written by then), and the
  // server plays on past what it was given. Once the thread is back the sound goes on from
  // where it was: all of it is heard, the stall as a gap.
  constexpr int kSeconds = 5;
  constexpr auto kStall = 3000ms;
  const std::vector<float> recording =
      record_stalled_tone(*server, kSeconds, 480.0F, static_cast<std::size_t>(2 * kRate), kStall);
  ASSERT_FALSE(recording.empty());
  const Heard heard = heard_between(recording, 0, 1e9);
  SCOPED_TRACE(testing::Message() << "heard " << heard.sounding << " s over " << heard.span
                                  << " s, longest gap " << heard.longest_gap << " s");
  // Had it gone on where it was written up to, the half second would be missing.
  EXPECT_GE(heard.sounding, kSeconds - 0.25);
  EXPECT_GE(heard.longest_gap, 0.3) << "the stall did not hold the sound up";
  EXPECT_LE(heard.span, kSeconds + 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LongSoundOutput,
    ::testing::Combine(
        ::testing::Values(test::SoundServerKind::pulseaudio, test::SoundServerKind::pipewire),
        ::testing::Values(LongClip{"Stereo96k", AudioFormat{96000, 2}, 20, false},
                          LongClip{"SixChannels96k", AudioFormat{96000, 6}, 20, false},
                          LongClip{"Stereo48kLetGoAndReadied", AudioFormat{48000, 2}, 20, true})),
    [](const auto& info) {
      return std::string(test::sound_server_name(std::get<0>(info.param))) +
             std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Servers, SoundOutput,
                         ::testing::Values(test::SoundServerKind::pulseaudio,
                                           test::SoundServerKind::pipewire),
                         [](const auto& info) { return test::sound_server_name(info.param); });

} // namespace
} // namespace thudwick
