#pragma once
// Decoding a complete encoded sound held in memory. The format is recognised from the content,
// never from a file name: WAV, FLAC, Ogg Vorbis and MP3. Opening reads only the start of the
// data; samples are decoded as they are pulled, so a long clip costs nothing up front and the
// work lands on whichever thread reads (the audio output's own thread, in the program).

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace thudwick {

struct AudioFormat {
  int sample_rate = 0;
  int channels = 0;

  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

class Decoder {
public:
  virtual ~Decoder() = default;
  virtual AudioFormat format() const = 0;
  /// Fills `out` with whole interleaved frames of 32-bit float samples and returns the number
  /// of frames written; 0 once the sound has ended (or the data turns out to be damaged).
  virtual std::size_t read(std::span<float> out) = 0;
};

/// The size of the read buffer between the decoder and the encoded bytes.
inline constexpr std::size_t kDecoderReadBuffer = 8192;

/// Opens a decoder that owns `bytes`; the decoder library's text on failure.
using DecoderFactory =
    std::function<Result<std::unique_ptr<Decoder>>(std::vector<std::uint8_t> bytes)>;

} // namespace thudwick
