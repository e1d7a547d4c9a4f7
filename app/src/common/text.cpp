#include "common/text.h"

#include <cstdint>

namespace thudwick {

namespace {

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

} // namespace

Utf8Sequence decode_utf8(std::string_view bytes) {
  if (bytes.empty())
    return {};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  // The lead byte fixes the length and narrows the second byte's range, which rules out
  // overlong forms, surrogates and code points above U+10FFFF before they are built.
  std::size_t length = 0;
  char32_t code = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size())
      return {std::nullopt, i};
    const std::uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
      return {std::nullopt, i};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, length};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto d = decode_utf8(bytes);
    if (!d.code)
      return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forwards.
  while (!text.empty()) {
    const auto d = decode_utf8(text);
    if (!d.code || !is_white_space(*d.code))
      break;
    text.remove_prefix(d.length);
  }
  // Trailing: find the start of the last sequence by skipping continuation bytes.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto d = decode_utf8(text.substr(start));
    if (!d.code || d.length != text.size() - start || !is_white_space(*d.code))
      break;
    text.remove_suffix(d.length);
  }
  return text;
}

} // namespace thudwick
