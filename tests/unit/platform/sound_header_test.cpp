// Where an MPEG stream begins when other bytes come before its first frame, and what is not
// taken for one. The frames are written here byte by byte: a header and a body of zeros of the
// length the header gives.

#include "platform/sound_header.h"
#include "sound/builtin_sounds.h"
#include "support/mpeg_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace thudwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;
using test::id3_tag;
using test::joined;
using test::junk_bytes;

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 144000 * 128 / 44100 = 417 bytes a frame.
constexpr auto kStereo44 = test::kLoneFrameHeader;
constexpr std::size_t kStereo44Length = test::kLoneFrameLength;
// MPEG-2 layer III, 64 kbit/s, 22.05 kHz, mono: 72000 * 64 / 22050 = 208 bytes a frame.
constexpr std::array<std::uint8_t, 4> kMono22{0xFF, 0xF3, 0x80, 0xC0};
constexpr std::size_t kMono22Length = 208;

// Concatenates count frames of one stream, each made of its four header bytes followed by zeros up
// to the frame length. For the default stream, the second header of frames(3) therefore sits at
// byte 417.
Bytes frames(int count, std::array<std::uint8_t, 4> header = kStereo44,
             std::size_t length = kStereo44Length) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    out.insert(out.end(), header.begin(), header.end());
    out.resize(out.size() + length - header.size(), 0);
  }
  return out;
}

// Copies the characters of s as raw bytes, including any embedded zeros the view holds.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SoundHeader, FindsTheFirstFrameBehindOtherBytes) {
  const AudioFormat stereo44{44100, 2};
  const AudioFormat mono22{22050, 1};
  const Bytes fake_header(kStereo44.begin(), kStereo44.end());
  // In these cases a header counts as a frame only when its length leads to the end of the data or
  // to another header of the same stream. The fake header plus 996 junk bytes therefore puts the
  // real frames at 1000. A tag takes its size plus ten bytes, so 100 + 10 + 1000 gives 1110.
  // kMpegJunkLimit bytes may follow the start or the tag, but one more byte finds nothing. The
  // free-format header gives no length to follow, so it is not taken.
  const struct {
    const char* what;
    Bytes bytes;
    SoundContainer container;
    std::optional<AudioFormat> format;
    std::size_t start;
  } cases[] = {
      {"frames from the start", frames(3), SoundContainer::mpeg, stereo44, 0},
      {"a lone frame at the start stands", frames(1), SoundContainer::mpeg, stereo44, 0},
      {"1,000 bytes before", joined({junk_bytes(1000), frames(3)}), SoundContainer::mpeg, stereo44,
       1000},
      {"a header at the start that no frame follows",
       joined({fake_header, junk_bytes(996), frames(2)}), SoundContainer::mpeg, stereo44, 1000},
      {"MPEG-2", joined({junk_bytes(777), frames(2, kMono22, kMono22Length)}), SoundContainer::mpeg,
       mono22, 777},
      {"a tag, then other bytes", joined({id3_tag(100), junk_bytes(1000), frames(2)}),
       SoundContainer::mpeg, stereo44, 1110},
      {"the most bytes before", joined({junk_bytes(kMpegJunkLimit), frames(2)}),
       SoundContainer::mpeg, stereo44, kMpegJunkLimit},
      {"the most bytes after a tag", joined({id3_tag(5000), junk_bytes(kMpegJunkLimit), frames(2)}),
       SoundContainer::mpeg, stereo44, 5010 + kMpegJunkLimit},
      {"one byte more", joined({junk_bytes(kMpegJunkLimit + 1), frames(2)}),
       SoundContainer::unknown, std::nullopt, 0},
      {"one byte more after a tag",
       joined({id3_tag(5000), junk_bytes(kMpegJunkLimit + 1), frames(2)}), SoundContainer::unknown,
       std::nullopt, 0},
      {"no sound at all", junk_bytes(200000), SoundContainer::unknown, std::nullopt, 0},
      {"a frame of one stream, then one of another",
       joined({junk_bytes(50), frames(1), frames(1, kMono22, kMono22Length), junk_bytes(50)}),
       SoundContainer::unknown, std::nullopt, 0},
      {"a free-format frame has no length to check",
       joined({junk_bytes(50), Bytes{0xFF, 0xFB, 0x00, 0x00}, junk_bytes(50)}),
       SoundContainer::unknown, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const SoundHeader header = read_sound_header(c.bytes);
    EXPECT_EQ(header.container, c.container) << c.what;
    EXPECT_EQ(header.format, c.format) << c.what;
    EXPECT_EQ(header.start, c.start) << c.what;
  }
}

TEST(SoundHeader, AnotherKindAtTheStartWinsOverFramesFurtherOn) {
  // The RIFF text with its size and its WAVE and fmt marks, followed by the bytes of a fmt chunk
  // body.
  Bytes wav = text("RIFF\x24\0\0\0WAVEfmt "sv);
  wav.insert(wav.end(), {16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0});
  // A container recognised at the start wins over the MPEG frames that follow it, and the start
  // stays at 0; for flac this holds even behind a tag.
  const struct {
    const char* what;
    Bytes bytes;
    SoundContainer container;
  } cases[] = {
      {"wav", joined({wav, frames(3)}), SoundContainer::wav},
      {"flac", joined({text("fLaC"), frames(3)}), SoundContainer::flac},
      {"ogg", joined({text("OggS"), frames(3)}), SoundContainer::ogg},
      {"a tagged flac", joined({id3_tag(20), text("fLaC"), frames(3)}), SoundContainer::flac},
  };
  for (const auto& c : cases) {
    const SoundHeader header = read_sound_header(c.bytes);
    EXPECT_EQ(header.container, c.container) << c.what;
    EXPECT_EQ(header.start, 0U) << c.what;
  }
}

TEST(SoundHeader, EveryBuiltinClipIsFoundAgainBehindOtherBytes) {
  for (const auto& pack : builtin_packs())
    for (const auto& sound : pack.sounds) {
      // Each clip read on its own must already be MPEG, so its format and start are the reference
      // for the prefixed copies.
      const SoundHeader clean = read_sound_header(sound.data);
      ASSERT_EQ(clean.container, SoundContainer::mpeg) << sound.name;
      // With up to kMpegJunkLimit bytes in front, the same format is found and the start moves by
      // exactly the number of bytes added.
      for (const std::size_t size : {std::size_t{1000}, std::size_t{4096}, kMpegJunkLimit}) {
        const Bytes prefixed =
            joined({junk_bytes(size), Bytes(sound.data.begin(), sound.data.end())});
        const SoundHeader header = read_sound_header(prefixed);
        EXPECT_EQ(header.container, SoundContainer::mpeg) << sound.name << " " << size;
        EXPECT_EQ(header.format, clean.format) << sound.name << " " << size;
        EXPECT_EQ(header.start, clean.start + size) << sound.name << " " << size;
      }
    }
}

} // namespace
} // namespace thudwick
