// The decoder on libsndfile's virtual I/O: libsndfile reads the in-memory copy through a
// buffer of kDecoderReadBuffer bytes, as it would read a file through a buffered stream.

#include "platform/decoder.h"
#include "platform/linux/linux_platform.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace thudwick {

namespace {

/// A read buffer over bytes in memory: small reads are served from the buffer, which is
/// refilled a whole buffer at a time; reads at least as large as the buffer bypass it.
class BufferedMemoryReader {
public:
  explicit BufferedMemoryReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  sf_count_t size() const { return static_cast<sf_count_t>(bytes_.size()); }
  sf_count_t tell() const { return position_; }

  sf_count_t seek(sf_count_t offset, int whence) {
    sf_count_t target = 0;
    switch (whence) {
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = position_ + offset;
      break;
    case SEEK_END:
      target = size() + offset;
      break;
    default:
      return -1;
    }
    if (target < 0)
      return -1;
    position_ = target;
    return position_;
  }

  sf_count_t read(void* out, sf_count_t count) {
    auto* dest = static_cast<std::uint8_t*>(out);
    sf_count_t done = 0;
    while (done < count && position_ < size()) {
      const sf_count_t want = count - done;
      if (!buffered(position_)) {
        if (want >= static_cast<sf_count_t>(kDecoderReadBuffer)) {
          const sf_count_t n = std::min(want, size() - position_);
          std::memcpy(dest + done, bytes_.data() + position_, static_cast<std::size_t>(n));
          position_ += n;
          done += n;
          continue;
        }
        fill(position_);
      }
      const sf_count_t offset = position_ - buffer_start_;
      const sf_count_t n = std::min(want, buffer_length_ - offset);
      std::memcpy(dest + done, buffer_ + offset, static_cast<std::size_t>(n));
      position_ += n;
      done += n;
    }
    return done;
  }

private:
  bool buffered(sf_count_t at) const {
    return at >= buffer_start_ && at < buffer_start_ + buffer_length_;
  }
  void fill(sf_count_t at) {
    buffer_start_ = at;
    buffer_length_ = std::min(static_cast<sf_count_t>(kDecoderReadBuffer), size() - at);
    std::memcpy(buffer_, bytes_.data() + at, static_cast<std::size_t>(buffer_length_));
  }

  std::vector<std::uint8_t> bytes_;
  sf_count_t position_ = 0;
  std::uint8_t buffer_[kDecoderReadBuffer];
  sf_count_t buffer_start_ = 0;
  sf_count_t buffer_length_ = 0;
};

sf_count_t vio_length(void* user) { return static_cast<BufferedMemoryReader*>(user)->size(); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  return static_cast<BufferedMemoryReader*>(user)->seek(offset, whence);
}
sf_count_t vio_read(void* out, sf_count_t count, void* user) {
  return static_cast<BufferedMemoryReader*>(user)->read(out, count);
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<BufferedMemoryReader*>(user)->tell(); }

class SndfileDecoder final : public Decoder {
public:
  explicit SndfileDecoder(std::vector<std::uint8_t> bytes) : reader_(std::move(bytes)) {}
  ~SndfileDecoder() override {
    if (file_)
      sf_close(file_);
  }
  SndfileDecoder(const SndfileDecoder&) = delete;
  SndfileDecoder& operator=(const SndfileDecoder&) = delete;

  Result<void> open() {
    static SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    info_ = SF_INFO{};
    file_ = sf_open_virtual(&io, SFM_READ, &info_, &reader_);
    if (!file_)
      return failure(std::string(sf_strerror(nullptr)));
    if (info_.channels <= 0 || info_.samplerate <= 0)
      return failure(std::string("The sound has no channels or no sample rate."));
    return {};
  }

  AudioFormat format() const override { return {info_.samplerate, info_.channels}; }

  std::size_t read(std::span<float> out) override {
    if (ended_)
      return 0;
    const auto frames =
        static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(info_.channels));
    if (frames == 0)
      return 0;
    const sf_count_t got = sf_readf_float(file_, out.data(), frames);
    if (got <= 0) {
      // MP3 without a frame count ends only here; a damaged stream ends here too.
      ended_ = true;
      return 0;
    }
    return static_cast<std::size_t>(got);
  }

private:
  BufferedMemoryReader reader_;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  bool ended_ = false;
};

} // namespace

Result<std::unique_ptr<Decoder>> open_decoder(std::vector<std::uint8_t> bytes) {
  auto decoder = std::make_unique<SndfileDecoder>(std::move(bytes));
  if (auto opened = decoder->open(); !opened)
    return failure(std::move(opened).error());
  return decoder;
}

} // namespace thudwick
