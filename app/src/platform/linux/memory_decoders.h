#pragma once
// The decoder libraries behind open_decoder (sound_decoder.cpp), and the buffered reader over a
// clip's bytes in memory that both read through. Neither library is ever given a path: nothing
// but the bytes is read.

#include "platform/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace thudwick {

/// The size of the read buffer between a decoder library and the encoded bytes.
inline constexpr std::size_t kDecoderReadBuffer = 8192;

/// A read buffer of kDecoderReadBuffer bytes over bytes in memory, from `start` on (what comes
/// before is not there for the library): small reads are served from the buffer, which is
/// refilled a whole buffer at a time; reads at least as large as the buffer bypass it.
class BufferedMemoryReader {
public:
  explicit BufferedMemoryReader(SoundBytes bytes, std::size_t start = 0)
      : bytes_(std::move(bytes)), start_(std::min(start, bytes_->size())) {}

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_->size() - start_); }
  std::int64_t tell() const { return position_; }
  /// SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1.
  std::int64_t seek(std::int64_t offset, int whence);
  /// Up to `count` bytes from the position; how many.
  std::int64_t read(void* out, std::int64_t count);

private:
  bool buffered(std::int64_t at) const {
    return at >= buffer_start_ && at < buffer_start_ + buffer_length_;
  }
  void fill(std::int64_t at);

  const std::uint8_t* data() const { return bytes_->data() + start_; }

  SoundBytes bytes_;
  std::size_t start_;
  std::int64_t position_ = 0;
  std::uint8_t buffer_[kDecoderReadBuffer];
  std::int64_t buffer_start_ = 0;
  std::int64_t buffer_length_ = 0;
};

/// WAV, AIFF, AU, CAF, FLAC and Ogg through libsndfile's virtual I/O (sndfile_decoder.cpp).
Result<std::unique_ptr<Decoder>> open_sndfile_decoder(SoundBytes bytes);
/// MPEG audio through libmpg123's replaced reader (mpg123_decoder.cpp), from the first frame
/// at `first_frame` on: what the header check skipped to find it, libmpg123 never sees, so the
/// two cannot disagree on where the sound begins.
Result<std::unique_ptr<Decoder>> open_mpg123_decoder(SoundBytes bytes, std::size_t first_frame);

} // namespace thudwick
