#pragma once
// What the first bytes of an encoded sound say: which kind of file it is and, where its header
// states them plainly, the rate and channel count it decodes to. Reading it costs a few bytes
// and no decoder: the sound thread learns a pack's formats this way at every rebuild, and the
// decoder picks its library by it.

#include "platform/decoder.h"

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
  mpeg, // MPEG audio layer III frames, after any ID3v2 tags
};

struct SoundHeader {
  SoundContainer container = SoundContainer::unknown;
  /// The rate and channels the sound decodes to, when the header says so: the WAV format
  /// chunk, FLAC's stream info, Vorbis's identification header or the first MPEG frame.
  std::optional<AudioFormat> format;
};

SoundHeader read_sound_header(std::span<const std::uint8_t> bytes);

} // namespace thudwick
