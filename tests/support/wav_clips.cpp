/*
 * Builds little-endian RIFF/WAVE byte images in memory that hold 32-bit IEEE float samples.
 * float_wav writes a fmt chunk with an 18-byte body whose extension size is zero, then a fact
 * chunk with the frame count, then a data chunk holding each sample's bit pattern, all through
 * put_tag, put_u16 and put_u32. level_wav fills a buffer with one value and passes it to
 * float_wav, and as_string copies the finished bytes into a std::string.
 */
#include "support/wav_clips.h"

#include <bit>
#include <string_view>

namespace thudwick::test {

namespace {

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

// Writes the low 16 bits, low byte first; any higher bits of value are dropped.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

// The low half goes first, so 0x11223344 comes out as the bytes 44 33 22 11.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFFU);
  put_u16(out, value >> 16U);
}

} // namespace

std::vector<std::uint8_t> float_wav(const std::vector<float>& samples, int channels,
                                    int sample_rate) {
  constexpr std::uint32_t kFloatFormat = 3; // WAVE_FORMAT_IEEE_FLOAT
  const auto channel_count = static_cast<std::uint32_t>(channels);
  const auto rate = static_cast<std::uint32_t>(sample_rate);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  // Integer division of the sample count by the channel count: 960 samples in 2 channels give 480
  // frames.
  const auto frames = static_cast<std::uint32_t>(samples.size() / channel_count);

  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  // "WAVE", then the fmt chunk (8 + 18), the fact chunk (8 + 4) and the data chunk.
  put_u32(out, 4 + 26 + 12 + 8 + data_bytes);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 18);
  put_u16(out, kFloatFormat);
  put_u16(out, channel_count);
  put_u32(out, rate);
  // This is the byte rate; for 48000 Hz stereo it is 48000 * 2 * 4 = 384000, and the block align
  // below is 8 bytes per frame.
  put_u32(out, rate * channel_count * 4);
  put_u16(out, channel_count * 4);
  put_u16(out, 32);
  put_u16(out, 0); // no extension
  put_tag(out, "fact");
  put_u32(out, 4);
  put_u32(out, frames);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (const float sample : samples)
    put_u32(out, std::bit_cast<std::uint32_t>(sample));
  return out;
}

// The buffer holds frames * channels samples, with the product taken in size_t; the defaults give
// 480 mono samples at 48 kHz.
std::vector<std::uint8_t> level_wav(float level, int frames, int channels, int sample_rate) {
  return float_wav(
      std::vector<float>(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels),
                         level),
      channels, sample_rate);
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

} // namespace thudwick::test
