#pragma once
// Decoding a complete encoded sound held in memory. The format is recognised from the content,
// never from a file name: WAV, FLAC, Ogg Vorbis and MP3. Opening reads only the start of the
// data; samples are decoded as they are pulled, so a long clip costs nothing up front and the
// work lands on whichever thread reads (the audio output's own thread, in the program).
//
// A decoder fills in both of its operations; neither is optional. Opening may fail (the
// library's text); reading cannot, it only ends early (0) on damaged data. A backend may buffer
// the bytes as it likes: the logic sees frames, never the encoded bytes' reads.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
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

/// Bytes whose room is not zeroed when it is made: a clip's bytes are read over it at once, and
/// clearing them first would cost a pass over every clip at every playlist rebuild.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
  template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
  UninitialisedAllocator() = default;
  template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
  template <class U, class... Args> void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using ByteVector = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

/// A clip's encoded bytes, read-only and shared: the playlist entry and every decoder playing
/// it hold the same bytes, so a play copies nothing, and a sound still playing keeps its bytes
/// after the playlist has been rebuilt without them.
using SoundBytes = std::shared_ptr<const ByteVector>;

inline SoundBytes share_bytes(ByteVector bytes) {
  return std::make_shared<const ByteVector>(std::move(bytes));
}
/// A shared copy of `bytes`.
inline SoundBytes share_bytes(std::span<const std::uint8_t> bytes) {
  return share_bytes(ByteVector(bytes.begin(), bytes.end()));
}

/// Opens a decoder on `bytes` (never null); the decoder library's text on failure.
using DecoderFactory = std::function<Result<std::unique_ptr<Decoder>>(SoundBytes bytes)>;

} // namespace thudwick
