#include "support/fake_decoder.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace thudwick::test {

namespace {

std::uint32_t u16_at(const ByteVector& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8U);
}

std::uint32_t u32_at(const ByteVector& bytes, std::size_t at) {
  return u16_at(bytes, at) | (u16_at(bytes, at + 2) << 16U);
}

bool tag_at(const ByteVector& bytes, std::size_t at, const char (&tag)[5]) {
  return std::equal(tag, tag + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

class WavDecoder final : public Decoder {
public:
  WavDecoder(SoundBytes bytes, AudioFormat format, bool is_float, std::size_t data_start,
             std::size_t data_end)
      : bytes_(std::move(bytes)), format_(format), is_float_(is_float), next_(data_start),
        end_(data_end) {}

  AudioFormat format() const override { return format_; }

  std::size_t read(std::span<float> out) override {
    const std::size_t sample_bytes = is_float_ ? 4 : 2;
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t frame_bytes = sample_bytes * channels;
    const std::size_t frames = std::min(out.size() / channels, (end_ - next_) / frame_bytes);
    for (std::size_t i = 0; i < frames * channels; ++i, next_ += sample_bytes) {
      if (is_float_) {
        out[i] = std::bit_cast<float>(u32_at(*bytes_, next_));
      } else {
        const auto value = static_cast<std::int16_t>(u16_at(*bytes_, next_));
        out[i] = static_cast<float>(value) / 32768.0F;
      }
    }
    return frames;
  }

private:
  SoundBytes bytes_;
  AudioFormat format_;
  bool is_float_;
  std::size_t next_;
  std::size_t end_;
};

Result<std::unique_ptr<Decoder>> open_wav(SoundBytes shared) {
  const ByteVector& bytes = *shared;
  if (bytes.size() < 12 || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE"))
    return failure("the test decoder reads WAV files only");
  std::optional<AudioFormat> format;
  bool is_float = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::size_t size = u32_at(bytes, at + 4);
    const std::size_t body = at + 8;
    if (size > bytes.size() - body)
      return failure("the WAV file ends inside a chunk");
    if (tag_at(bytes, at, "fmt ") && size >= 16) {
      const std::uint32_t tag = u16_at(bytes, body);
      const std::uint32_t bits = u16_at(bytes, body + 14);
      is_float = tag == 3 && bits == 32;
      if (!is_float && !(tag == 1 && bits == 16))
        return failure("the test decoder reads 16-bit PCM and 32-bit float samples only");
      format = AudioFormat{static_cast<int>(u32_at(bytes, body + 4)),
                           static_cast<int>(u16_at(bytes, body + 2))};
      if (format->channels == 0 || format->sample_rate == 0)
        return failure("the WAV file has no channels or no rate");
    } else if (tag_at(bytes, at, "data")) {
      if (!format)
        return failure("the WAV file's samples come before their format");
      return std::unique_ptr<Decoder>(
          std::make_unique<WavDecoder>(std::move(shared), *format, is_float, body, body + size));
    }
    at = body + size + (size % 2); // chunks are padded to an even length
  }
  return failure("the WAV file has no samples");
}

} // namespace

DecoderFactory wav_decoder() { return open_wav; }

DecoderFactory counted(DecoderFactory open, std::shared_ptr<DecoderOpens> opens) {
  return [open = std::move(open), opens = std::move(opens)](SoundBytes bytes) {
    opens->count.fetch_add(1);
    {
      std::lock_guard lock(opens->mutex);
      opens->bytes.push_back(bytes->data());
    }
    return open(std::move(bytes));
  };
}

} // namespace thudwick::test
