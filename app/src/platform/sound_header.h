#pragma once
// What the first bytes of an encoded sound say: which kind of file it is and, where its header
// states them plainly, the rate and channel count it decodes to. Reading it costs a few bytes
// and no decoder: the sound thread learns a pack's formats this way at every rebuild, and the
// decoder picks its library by it.

#include "platform/decoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace thudwick {

enum class SoundContainer {
  unknown,
  wav,  // RIFF, RIFX or RF64 with WAVE, and Sony Wave64
  aiff, // FORM with AIFF or AIFC
  au,   // .snd
  caf,  // caff
  flac, // fLaC
  ogg,  // OggS
  mpeg, // MPEG audio layer III frames, after any ID3v2 tags and other content
};

/// The most bytes of other content (a broken or unknown tag, what a download or an editor left)
/// between the ID3v2 tags, or the start, and the first MPEG frame. libmpg123 gives up after
/// 1,024 by default; files as users have them carry more, such as a picture left by a tag
/// whose size is wrong or an APE tag of some KiB, and 64 KiB covers those at the cost of a scan
/// that only content not starting with a frame pays. A frame past it is not looked for.
inline constexpr std::size_t kMpegJunkLimit = std::size_t{64} * 1024;

struct SoundHeader {
  SoundContainer container = SoundContainer::unknown;
  /// The rate and channels the sound decodes to, when the header says so: the WAV format
  /// chunk, FLAC's stream info, Vorbis's identification header or the first MPEG frame.
  std::optional<AudioFormat> format;
  /// Where the decoder starts reading: for MPEG audio its first frame, the one `format` comes
  /// from, past the tags and anything else before it; 0 for the other kinds, whose own
  /// readers take the whole content.
  std::size_t start = 0;
};

SoundHeader read_sound_header(std::span<const std::uint8_t> bytes);

} // namespace thudwick
