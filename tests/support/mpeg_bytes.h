#pragma once
// What users' MP3 files carry around their frames, made byte by byte: other bytes with lone
// frame headers in them, and ID3v2 tags.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace thudwick::test {

/// An MPEG-1 layer III header, 128 kbit/s, 44.1 kHz, stereo: its frame is 417 bytes long.
inline constexpr std::array<std::uint8_t, 4> kLoneFrameHeader{0xFF, 0xFB, 0x90, 0x00};
inline constexpr std::size_t kLoneFrameLength = 417;

/// `size` bytes of text with a frame header every 333 bytes from byte 100: each a sync word
/// and a valid header, none followed by another header where its length says.
inline std::vector<std::uint8_t> junk_bytes(std::size_t size) {
  static constexpr char kText[] = "some bytes that are not sound ";
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(kText[i % (sizeof kText - 1)]);
  for (std::size_t at = 100; at + kLoneFrameHeader.size() <= size; at += 333)
    std::copy(kLoneFrameHeader.begin(), kLoneFrameHeader.end(),
              out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

/// An ID3v2.3 tag with a body of `size` bytes of text.
inline std::vector<std::uint8_t> id3_tag(std::size_t size) {
  std::vector<std::uint8_t> out{'I', 'D', '3', 3, 0, 0};
  for (const unsigned shift : {21U, 14U, 7U, 0U})
    out.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7FU));
  out.resize(out.size() + size, 'T');
  return out;
}

inline std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

} // namespace thudwick::test
