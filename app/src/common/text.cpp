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

/// The well-formed sequences by lead byte: how long they are and the range of their second
/// byte, which rules out overlong forms, surrogates and code points above U+10FFFF before they
/// are built. Every later byte is a plain continuation byte, 0x80 to 0xBF.
struct LeadByte {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};
constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

} // namespace

Utf8Sequence decode_utf8(std::string_view bytes) {
  if (bytes.empty())
    return {};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  const LeadByte* rule = nullptr;
  for (const auto& candidate : kLeadBytes) {
    if (lead >= candidate.first && lead <= candidate.last)
      rule = &candidate;
  }
  if (!rule)
    return {std::nullopt, 1};
  const std::size_t length = rule->length;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size())
      return {std::nullopt, i};
    const std::uint8_t b = byte(i);
    if (b < (i == 1 ? rule->low : 0x80) || b > (i == 1 ? rule->high : 0xBF))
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
