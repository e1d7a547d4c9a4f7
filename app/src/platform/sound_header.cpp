#include "platform/sound_header.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace thudwick {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool tag_at(Bytes bytes, std::size_t at, const char (&tag)[5]) {
  return bytes.size() >= at + 4 && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

std::uint32_t le16(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8U);
}
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16U); }
std::uint32_t be16(Bytes b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 8U) | static_cast<std::uint32_t>(b[at + 1]);
}
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16U) | be16(b, at + 2); }

std::optional<AudioFormat> valid(std::uint32_t rate, std::uint32_t channels) {
  if (rate == 0 || channels == 0 || rate > 1'000'000 || channels > 255)
    return std::nullopt;
  return AudioFormat{static_cast<int>(rate), static_cast<int>(channels)};
}

/// The format chunk of a RIFF (little-endian) or RIFX (big-endian) WAVE, looked for among the
/// first chunks before the samples.
std::optional<AudioFormat> wave_format(Bytes b, bool big_endian) {
  const auto u16 = [&](std::size_t at) { return big_endian ? be16(b, at) : le16(b, at); };
  const auto u32 = [&](std::size_t at) { return big_endian ? be32(b, at) : le32(b, at); };
  std::size_t at = 12;
  for (int chunk = 0; chunk < 64 && at + 8 <= b.size(); ++chunk) {
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (tag_at(b, at, "fmt ")) {
      if (size < 16 || body + 8 > b.size())
        return std::nullopt;
      return valid(u32(body + 4), u16(body + 2));
    }
    if (tag_at(b, at, "data") || size > b.size() - body)
      return std::nullopt;
    at = body + size + (size % 2);
  }
  return std::nullopt;
}

/// FLAC's stream info, which the format requires as the first metadata block.
std::optional<AudioFormat> flac_format(Bytes b) {
  if (b.size() < 22 || (b[4] & 0x7FU) != 0)
    return std::nullopt;
  const std::uint32_t rate = (static_cast<std::uint32_t>(b[18]) << 12U) |
                             (static_cast<std::uint32_t>(b[19]) << 4U) | (b[20] >> 4U);
  return valid(rate, ((b[20] >> 1U) & 7U) + 1);
}

/// The Vorbis identification header, the first packet of the first page. Other codecs in Ogg
/// are left to the decoder.
std::optional<AudioFormat> ogg_format(Bytes b) {
  if (b.size() < 27)
    return std::nullopt;
  const std::size_t packet = 27 + b[26];
  if (b.size() < packet + 16 || b[packet] != 1 ||
      std::memcmp(b.data() + packet + 1, "vorbis", 6) != 0)
    return std::nullopt;
  return valid(le32(b, packet + 12), b[packet + 11]);
}

/// An MPEG audio layer III frame header.
struct MpegFrame {
  AudioFormat format;
  unsigned version;    // 0: 2.5, 2: 2, 3: 1
  unsigned rate_index; // of the version's three rates
  std::size_t length;  // in bytes, header included; 0 for a free-format frame
};

/// The frame header at `at`, if the four bytes there are one.
std::optional<MpegFrame> mpeg_frame(Bytes b, std::size_t at) {
  if (at > b.size() || b.size() - at < 4)
    return std::nullopt;
  const std::uint8_t* h = b.data() + at;
  if (h[0] != 0xFF || (h[1] & 0xE0U) != 0xE0U)
    return std::nullopt;
  const unsigned version = (h[1] >> 3U) & 3U; // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h[1] >> 1U) & 3U;   // 1: layer III
  const unsigned bitrate = h[2] >> 4U;
  const unsigned rate_index = (h[2] >> 2U) & 3U;
  if (version == 1 || layer != 1 || bitrate == 15 || rate_index == 3)
    return std::nullopt;
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  // Kilobits per second by bitrate index, for MPEG-1 and for MPEG-2 and 2.5.
  static constexpr std::uint32_t kBitrates[2][15] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  const std::uint32_t divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  const std::uint32_t rate = kRates[rate_index] / divisor;
  const std::uint32_t channels = (h[3] >> 6U) == 3 ? 1 : 2;
  const auto format = valid(rate, channels);
  if (!format)
    return std::nullopt;
  // 1152 samples a frame in MPEG-1, 576 in the others, plus one padding byte when flagged.
  const std::uint32_t kbps = kBitrates[version == 3 ? 0 : 1][bitrate];
  const std::uint32_t per_frame = version == 3 ? 144000 : 72000;
  const std::size_t length = kbps == 0 ? 0 : per_frame * kbps / rate + ((h[2] >> 1U) & 1U);
  return MpegFrame{*format, version, rate_index, length};
}

/// Whether another frame of the same stream follows the frame at `at` where its length says:
/// a sync word in other content rarely has one, a stream always does.
bool followed_by_frame(Bytes b, std::size_t at, const MpegFrame& frame) {
  if (frame.length == 0)
    return false;
  const auto next = mpeg_frame(b, at + frame.length);
  return next && next->version == frame.version && next->rate_index == frame.rate_index;
}

/// The first MPEG frame from `start` on, within kMpegJunkLimit bytes of it. Further on, a
/// header counts only when another frame of the same stream follows it; one right at the start
/// counts alone too (a clip of one frame, or a damaged second frame), unless one that is
/// followed comes within the bound.
std::optional<std::pair<std::size_t, AudioFormat>> first_mpeg_frame(Bytes b, std::size_t start) {
  const auto at_start = mpeg_frame(b, start);
  if (at_start && followed_by_frame(b, start, *at_start))
    return std::pair{start, at_start->format};
  const std::size_t last = start + std::min(kMpegJunkLimit, b.size() - start);
  for (std::size_t at = start + 1; at <= last; ++at) {
    if (const auto frame = mpeg_frame(b, at); frame && followed_by_frame(b, at, *frame))
      return std::pair{at, frame->format};
  }
  if (at_start)
    return std::pair{start, at_start->format};
  return std::nullopt;
}

/// Where the content begins after any ID3v2 tags.
std::size_t after_id3_tags(Bytes b) {
  std::size_t at = 0;
  for (int tag = 0; tag < 16 && b.size() >= at + 10; ++tag) {
    if (!(b[at] == 'I' && b[at + 1] == 'D' && b[at + 2] == '3'))
      break;
    // The size is four 7-bit bytes; a footer adds ten more.
    const std::size_t size = (static_cast<std::size_t>(b[at + 6] & 0x7FU) << 21U) |
                             (static_cast<std::size_t>(b[at + 7] & 0x7FU) << 14U) |
                             (static_cast<std::size_t>(b[at + 8] & 0x7FU) << 7U) |
                             static_cast<std::size_t>(b[at + 9] & 0x7FU);
    at += 10 + size + ((b[at + 5] & 0x10U) != 0 ? 10 : 0);
  }
  return at;
}

/// The kinds recognised by their first twelve bytes.
SoundHeader by_marker(Bytes b) {
  if ((tag_at(b, 0, "RIFF") || tag_at(b, 0, "RF64")) && tag_at(b, 8, "WAVE"))
    return {SoundContainer::wav, wave_format(b, false)};
  if (tag_at(b, 0, "RIFX") && tag_at(b, 8, "WAVE"))
    return {SoundContainer::wav, wave_format(b, true)};
  if (tag_at(b, 0, "riff"))
    return {SoundContainer::wav, std::nullopt};
  if (tag_at(b, 0, "FORM") && (tag_at(b, 8, "AIFF") || tag_at(b, 8, "AIFC")))
    return {SoundContainer::aiff, std::nullopt};
  if (tag_at(b, 0, ".snd") || tag_at(b, 0, "dns."))
    return {SoundContainer::au, std::nullopt};
  if (tag_at(b, 0, "caff") && tag_at(b, 8, "desc"))
    return {SoundContainer::caf, std::nullopt};
  if (tag_at(b, 0, "fLaC"))
    return {SoundContainer::flac, flac_format(b)};
  if (tag_at(b, 0, "OggS"))
    return {SoundContainer::ogg, ogg_format(b)};
  return {};
}

} // namespace

SoundHeader read_sound_header(std::span<const std::uint8_t> bytes) {
  if (SoundHeader marked = by_marker(bytes); marked.container != SoundContainer::unknown)
    return marked;
  const std::size_t start = after_id3_tags(bytes);
  if (start >= bytes.size())
    return {};
  const Bytes rest = bytes.subspan(start);
  if (start > 0) {
    // A tagged file of another kind keeps its tag: its own reader skips it.
    if (SoundHeader marked = by_marker(rest); marked.container != SoundContainer::unknown)
      return {marked.container, std::nullopt};
  }
  if (const auto frame = first_mpeg_frame(bytes, start))
    return {SoundContainer::mpeg, frame->second, frame->first};
  return {};
}

} // namespace thudwick
