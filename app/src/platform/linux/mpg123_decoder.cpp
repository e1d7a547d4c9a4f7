// The MP3 decoder on libmpg123, reading the clip's bytes through a buffer of kDecoderReadBuffer
// bytes by replaced reader callbacks. The stream is seekable, so libmpg123 reads the encoder's
// delay and padding from the first frame and the sound comes out without the codec's gaps.

#include "platform/linux/memory_decoders.h"

#include <mpg123.h>

#include <mutex>

namespace thudwick {

namespace {

BufferedMemoryReader& reader_of(void* handle) {
  return *static_cast<BufferedMemoryReader*>(handle);
}

mpg123_ssize_t reader_read(void* handle, void* out, std::size_t count) {
  return static_cast<mpg123_ssize_t>(reader_of(handle).read(out, static_cast<std::int64_t>(count)));
}
off_t reader_seek(void* handle, off_t offset, int whence) {
  return static_cast<off_t>(reader_of(handle).seek(offset, whence));
}

class Mpg123Decoder final : public Decoder {
public:
  Mpg123Decoder(SoundBytes bytes, std::size_t first_frame)
      : reader_(std::move(bytes), first_frame) {}
  ~Mpg123Decoder() override {
    if (handle_) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  Result<void> open() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_)
      return failure(std::string(mpg123_plain_strerror(error)));
    // Float samples at the stream's own rate and channel count; nothing on the console.
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i)
      mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle(handle_, reader_read, reader_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle_, &reader_) != MPG123_OK)
      return failure(std::string(mpg123_strerror(handle_)));
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK)
      return failure(std::string(mpg123_strerror(handle_)));
    if (rate <= 0 || channels <= 0)
      return failure(std::string("The sound has no channels or no sample rate."));
    format_ = {static_cast<int>(rate), channels};
    return {};
  }

  AudioFormat format() const override { return format_; }

  std::size_t read(std::span<float> out) override {
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t want = out.size() / channels * channels;
    std::size_t samples = 0;
    while (!ended_ && samples < want) {
      std::size_t bytes = 0;
      const int status =
          mpg123_read(handle_, reinterpret_cast<unsigned char*>(out.data() + samples),
                      (want - samples) * sizeof(float), &bytes);
      samples += bytes / sizeof(float);
      if (status == MPG123_NEW_FORMAT) {
        // The sink plays one format; a stream that changes its own ends where it does.
        if (current_format() != format_)
          ended_ = true;
      } else if (status != MPG123_OK || bytes == 0) {
        // The end, or damaged data.
        ended_ = true;
      }
    }
    return samples / channels;
  }

private:
  AudioFormat current_format() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_getformat(handle_, &rate, &channels, &encoding);
    return {static_cast<int>(rate), channels};
  }

  BufferedMemoryReader reader_;
  mpg123_handle* handle_ = nullptr;
  AudioFormat format_;
  bool ended_ = false;
};

} // namespace

Result<std::unique_ptr<Decoder>> open_mpg123_decoder(SoundBytes bytes, std::size_t first_frame) {
  auto decoder = std::make_unique<Mpg123Decoder>(std::move(bytes), first_frame);
  if (auto opened = decoder->open(); !opened)
    return failure(std::move(opened).error());
  return std::unique_ptr<Decoder>(std::move(decoder));
}

} // namespace thudwick
