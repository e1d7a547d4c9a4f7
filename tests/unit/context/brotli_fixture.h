#pragma once
// Hand-made Brotli streams for fixture tables: the bytes go into uncompressed meta-blocks, so
// the streams are valid without an encoder and independent of the build's packer.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace thudwick::test {

class BitWriter {
public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0)
        bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void raw(std::string_view data) {
    align();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

/// A stream with a 22-bit window holding `data` in uncompressed meta-blocks of up to 64 KiB.
inline std::vector<std::uint8_t> stored_brotli_stream(std::string_view data) {
  BitWriter w;
  w.put(1, 1); // window bits 17 + 5 = 22
  w.put(5, 3);
  while (!data.empty()) {
    const std::size_t length = data.size() < 65536 ? data.size() : 65536;
    w.put(0, 1);                                       // ISLAST
    w.put(0, 2);                                       // four nibbles of MLEN - 1
    w.put(static_cast<std::uint32_t>(length - 1), 16); // MLEN - 1
    w.put(1, 1);                                       // ISUNCOMPRESSED
    w.raw(data.substr(0, length));
    data.remove_prefix(length);
  }
  w.put(1, 1); // ISLAST
  w.put(1, 1); // ISLASTEMPTY
  return w.take();
}

/// The window size a stream declares in its header, or 0 when the header is not valid.
inline int brotli_window_bits(std::span<const std::uint8_t> stream) {
  if (stream.empty())
    return 0;
  const std::uint32_t bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  if ((bits & 1) == 0)
    return 16;
  const std::uint32_t n = (bits >> 1) & 7;
  if (n != 0)
    return 17 + static_cast<int>(n);
  const std::uint32_t m = (bits >> 4) & 7;
  if (m == 1)
    return 0; // large-window streams are not standard Brotli
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

} // namespace thudwick::test
