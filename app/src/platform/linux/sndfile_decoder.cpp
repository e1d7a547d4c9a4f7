// The decoder on libsndfile's virtual I/O: libsndfile reads the clip's bytes through a buffer of
// kDecoderReadBuffer bytes, as it would read a file through a buffered stream.

#include "platform/linux/memory_decoders.h"

#include <sndfile.h>

namespace thudwick {

namespace {

BufferedMemoryReader& reader_of(void* user) { return *static_cast<BufferedMemoryReader*>(user); }

sf_count_t vio_length(void* user) { return reader_of(user).size(); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  return reader_of(user).seek(offset, whence);
}
sf_count_t vio_read(void* out, sf_count_t count, void* user) {
  return reader_of(user).read(out, count);
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return reader_of(user).tell(); }

class SndfileDecoder final : public Decoder {
public:
  explicit SndfileDecoder(SoundBytes bytes) : reader_(std::move(bytes)) {}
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
      // A damaged stream ends here.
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

Result<std::unique_ptr<Decoder>> open_sndfile_decoder(SoundBytes bytes) {
  auto decoder = std::make_unique<SndfileDecoder>(std::move(bytes));
  if (auto opened = decoder->open(); !opened)
    return failure(std::move(opened).error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

} // namespace thudwick
