#include "platform/decoder.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/memory_decoders.h"
#include "platform/sound_header.h"
#include "sound/builtin_sounds.h"
#include "support/audio_fixtures.h"
#include "support/mpeg_bytes.h"
#include "support/result_error.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace thudwick {
namespace {

using test::SoundFileFormat;

std::vector<float> decode_all(Decoder& decoder) {
  std::vector<float> all;
  std::vector<float> chunk(1000 * static_cast<std::size_t>(decoder.format().channels));
  for (int guard = 0; guard < 100000; ++guard) {
    const std::size_t frames = decoder.read(chunk);
    if (frames == 0)
      break;
    all.insert(all.end(), chunk.begin(),
               chunk.begin() + static_cast<std::ptrdiff_t>(
                                   frames * static_cast<std::size_t>(decoder.format().channels)));
  }
  return all;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples)
    sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(Decoder, EveryFormatFromMemoryRecognisedByContent) {
  const struct {
    const char* label;
    SoundFileFormat format;
    int rate;
    int channels;
    double tolerance; // of the level: the lossy encoders change it a little
  } cases[] = {
      {"wav 16-bit", SoundFileFormat::wav16, 44100, 2, 0.001},
      {"wav float", SoundFileFormat::wav_float, 48000, 1, 1e-5},
      {"flac", SoundFileFormat::flac, 22050, 2, 0.001},
      {"ogg vorbis", SoundFileFormat::ogg_vorbis, 44100, 1, 0.02},
      {"mp3", SoundFileFormat::mp3, 44100, 2, 0.02},
  };
  for (const auto& c : cases) {
    const int frames = c.rate; // one second
    const auto samples = test::sine_samples(440.0F, 0.5F, frames, c.channels, c.rate);
    auto bytes = test::encode_sound(samples, c.channels, c.rate, c.format);
    ASSERT_FALSE(bytes.empty()) << c.label;
    auto opened = open_decoder(share_bytes(std::move(bytes)));
    ASSERT_TRUE(opened) << c.label << ": " << opened.error();
    auto decoder = std::move(opened).value();
    EXPECT_EQ(decoder->format(), (AudioFormat{c.rate, c.channels})) << c.label;
    const auto decoded = decode_all(*decoder);
    // Lossy codecs pad the ends; the length is right within a few frames' worth.
    const double seconds = static_cast<double>(decoded.size()) / c.channels / c.rate;
    EXPECT_NEAR(seconds, 1.0, 0.06) << c.label;
    EXPECT_NEAR(rms(decoded), 0.5 / std::sqrt(2.0), c.tolerance) << c.label;
    std::vector<float> more(64);
    EXPECT_EQ(decoder->read(more), 0U) << c.label;
  }
}

TEST(Decoder, ContentDecidesAndGarbageIsAnError) {
  // The decoder never sees a name: a WAV stored as .mp3 is simply a WAV.
  auto wav = test::level_wav(0.25F, 4800, 2);
  auto opened = open_decoder(share_bytes(wav));
  ASSERT_TRUE(opened) << opened.error();
  auto decoder = std::move(opened).value();
  std::vector<float> first(8);
  ASSERT_EQ(decoder->read(first), 4U);
  EXPECT_EQ(first[0], 0.25F);

  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      std::vector<std::uint8_t>(1000, 0),
      {'t', 'e', 'x', 't', ' ', 'o', 'n', 'l', 'y'},
      std::vector<std::uint8_t>(wav.begin(), wav.begin() + 20), // a cut-off header
  };
  for (const auto& bytes : bad) {
    const auto opened = open_decoder(share_bytes(bytes));
    EXPECT_FALSE(opened) << bytes.size();
    EXPECT_FALSE(error_of(opened).value_or("").empty());
  }
}

TEST(Decoder, ReadsThroughItsBufferAcrossBoundaries) {
  // A clip much larger than the read buffer, read in odd-sized pieces, comes out exact.
  const int frames = 50000;
  std::vector<float> samples(frames);
  for (int i = 0; i < frames; ++i)
    samples[static_cast<std::size_t>(i)] = static_cast<float>(i % 1000) / 1000.0F - 0.5F;
  auto bytes = test::encode_sound(samples, 1, 48000, SoundFileFormat::wav_float);
  ASSERT_GT(bytes.size(), 20 * kDecoderReadBuffer);
  auto opened = open_decoder(share_bytes(std::move(bytes)));
  ASSERT_TRUE(opened) << opened.error();
  auto decoder = std::move(opened).value();
  std::vector<float> out;
  std::vector<float> piece(777);
  for (int guard = 0; guard < 1000; ++guard) {
    const std::size_t n = decoder->read(piece);
    if (n == 0)
      break;
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(out, samples);
}

TEST(Decoder, EveryBuiltinClipDecodesToItsEnd) {
  for (const auto& pack : builtin_packs())
    for (const auto& sound : pack.sounds) {
      auto opened = open_decoder(share_bytes(sound.data));
      ASSERT_TRUE(opened) << sound.name << ": " << opened.error();
      auto decoder = std::move(opened).value();
      const auto format = decoder->format();
      const auto samples = decode_all(*decoder);
      const double seconds =
          static_cast<double>(samples.size()) / format.channels / format.sample_rate;
      EXPECT_GT(seconds, 0.05) << sound.name;
      EXPECT_LT(seconds, 10.0) << sound.name;
      EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) {
        return std::isfinite(s);
      })) << sound.name;
      EXPECT_GT(rms(samples), 0.001) << sound.name << " is silent";
    }
}

/// Runs in another working folder until the end of its scope.
class WorkingFolder {
public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
  std::filesystem::path previous_;
};

struct NamedClip {
  std::string name;
  SoundBytes bytes;
};

/// A built-in clip of every pack and a clip of every format the tests encode.
std::vector<NamedClip> clips_of_every_kind() {
  std::vector<NamedClip> clips;
  for (const auto& pack : builtin_packs())
    clips.push_back({std::string(pack.sounds[0].name), share_bytes(pack.sounds[0].data)});
  const auto samples = test::sine_samples(440.0F, 0.5F, 22050, 2, 44100);
  for (const auto& [name, format] : {std::pair{"wav", SoundFileFormat::wav16},
                                     {"flac", SoundFileFormat::flac},
                                     {"ogg", SoundFileFormat::ogg_vorbis},
                                     {"mp3", SoundFileFormat::mp3}})
    clips.push_back({name, share_bytes(test::encode_sound(samples, 2, 44100, format))});
  return clips;
}

TEST(Decoder, DecodesAlikeWhateverTheWorkingFolderHolds) {
  // A working folder another system has written to holds the names a resource fork is looked
  // for under. The decoder reads nothing but the bytes it is given.
  test::TempDir clean("thudwick-cwd-clean");
  std::vector<std::vector<float>> expected;
  const auto clips = clips_of_every_kind();
  {
    WorkingFolder in(clean.path());
    for (const auto& clip : clips) {
      auto opened = open_decoder(clip.bytes);
      ASSERT_TRUE(opened) << clip.name << ": " << opened.error();
      expected.push_back(decode_all(*opened.value()));
      ASSERT_FALSE(expected.back().empty()) << clip.name;
    }
  }
  const struct {
    const char* label;
    std::vector<const char*> files;
    std::vector<const char*> folders;
  } cases[] = {
      {"a file named ._", {"._"}, {}},
      {"a folder named ._", {}, {"._"}},
      {".AppleDouble/", {}, {".AppleDouble"}},
      {"all of them with something inside", {"._x", ".AppleDouble/x"}, {"._", ".AppleDouble"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir("thudwick-cwd");
    for (const char* folder : c.folders)
      std::filesystem::create_directories(dir / folder);
    for (const char* file : c.files)
      test::write_file(dir / file, std::string(600, 'R'));
    WorkingFolder in(dir.path());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      auto opened = open_decoder(clips[i].bytes);
      ASSERT_TRUE(opened) << c.label << ", " << clips[i].name << ": " << opened.error();
      EXPECT_EQ(decode_all(*opened.value()), expected[i]) << c.label << ", " << clips[i].name;
    }
  }
}

TEST(Decoder, TheHeaderTellsTheFormatTheDecoderGives) {
  struct Case {
    std::string label;
    SoundBytes bytes;
    SoundContainer container;
  };
  std::vector<Case> cases;
  for (const auto& pack : builtin_packs())
    for (const auto& sound : pack.sounds)
      cases.push_back({std::string(sound.name), share_bytes(sound.data), SoundContainer::mpeg});
  const struct {
    SoundFileFormat format;
    SoundContainer container;
  } kinds[] = {{SoundFileFormat::wav16, SoundContainer::wav},
               {SoundFileFormat::wav_float, SoundContainer::wav},
               {SoundFileFormat::flac, SoundContainer::flac},
               {SoundFileFormat::ogg_vorbis, SoundContainer::ogg},
               {SoundFileFormat::mp3, SoundContainer::mpeg}};
  for (const auto& kind : kinds)
    for (const auto& [rate, channels] : {std::pair{44100, 2}, {48000, 1}, {22050, 2}, {16000, 1}}) {
      const auto samples = test::sine_samples(440.0F, 0.5F, rate / 4, channels, rate);
      auto bytes = test::encode_sound(samples, channels, rate, kind.format);
      ASSERT_FALSE(bytes.empty());
      cases.push_back(
          {fmt::format("{} Hz x {} as {}", rate, channels, static_cast<int>(kind.format)),
           share_bytes(std::move(bytes)), kind.container});
    }
  for (const auto& c : cases) {
    const SoundHeader header = read_sound_header(*c.bytes);
    EXPECT_EQ(header.container, c.container) << c.label;
    auto opened = open_decoder(c.bytes);
    ASSERT_TRUE(opened) << c.label << ": " << opened.error();
    ASSERT_TRUE(header.format) << c.label;
    EXPECT_EQ(*header.format, opened.value()->format()) << c.label;
  }
  // What no header names is no format, and no decoder opens it.
  for (const std::string& bytes : {std::string(), std::string("text only"), std::string(1000, '\0'),
                                   std::string("ID3\x03\0\0\0\0\0\x02zz")}) {
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    EXPECT_EQ(read_sound_header(raw).container, SoundContainer::unknown) << bytes.size();
    EXPECT_FALSE(read_sound_header(raw).format) << bytes.size();
    EXPECT_EQ(error_of(open_decoder(share_bytes(raw))), "Format not recognised.") << bytes.size();
  }
}

TEST(Decoder, AnMp3BehindOtherBytesDecodesAsTheCleanFile) {
  using test::id3_tag;
  using test::joined;
  using test::junk_bytes;
  std::vector<NamedClip> clips;
  for (const auto& [rate, channels] : {std::pair{44100, 2}, {48000, 2}, {22050, 1}, {8000, 1}}) {
    auto bytes = test::encode_sound(test::sine_samples(440.0F, 0.5F, rate / 2, channels, rate),
                                    channels, rate, SoundFileFormat::mp3);
    ASSERT_FALSE(bytes.empty());
    clips.push_back({fmt::format("{} Hz x {}", rate, channels), share_bytes(std::move(bytes))});
  }
  clips.push_back({std::string(builtin_packs()[0].sounds[0].name),
                   share_bytes(builtin_packs()[0].sounds[0].data)});
  for (const auto& clip : clips) {
    auto clean = open_decoder(clip.bytes);
    ASSERT_TRUE(clean) << clip.name << ": " << clean.error();
    const AudioFormat format = clean.value()->format();
    const auto expected = decode_all(*clean.value());
    ASSERT_FALSE(expected.empty()) << clip.name;
    const std::vector<std::uint8_t> stream(clip.bytes->begin(), clip.bytes->end());
    const struct {
      const char* what;
      std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"1,000 bytes before", joined({junk_bytes(1000), stream})},
        {"a tag, then other bytes", joined({id3_tag(300), junk_bytes(2500), stream})},
        {"the most bytes before", joined({junk_bytes(kMpegJunkLimit), stream})},
        {"and a tag before those", joined({id3_tag(3000), junk_bytes(kMpegJunkLimit), stream})},
    };
    for (const auto& c : cases) {
      const auto label = fmt::format("{}, {}", clip.name, c.what);
      EXPECT_EQ(read_sound_header(c.bytes).format, format) << label;
      auto opened = open_decoder(share_bytes(c.bytes));
      ASSERT_TRUE(opened) << label << ": " << opened.error();
      EXPECT_EQ(opened.value()->format(), format) << label;
      EXPECT_EQ(decode_all(*opened.value()), expected) << label;
    }
    // Past the bound, the header check and the decoder alike find nothing.
    for (const auto& bytes : {joined({junk_bytes(kMpegJunkLimit + 1), stream}),
                              joined({id3_tag(3000), junk_bytes(kMpegJunkLimit + 1), stream})}) {
      EXPECT_EQ(read_sound_header(bytes).container, SoundContainer::unknown) << clip.name;
      EXPECT_EQ(error_of(open_decoder(share_bytes(bytes))), "Format not recognised.") << clip.name;
    }
  }
  // Other bytes with lone frame headers and no stream are no sound.
  EXPECT_EQ(error_of(open_decoder(share_bytes(test::junk_bytes(100000)))),
            "Format not recognised.");
}

} // namespace
} // namespace thudwick
