#include "common/text.h"

#include <cstdint>
#include <optional>

namespace thudwick {

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

/// Decodes one well-formed UTF-8 sequence at the start of `bytes`.
std::optional<Decoded> decode(std::string_view bytes) {
  if (bytes.empty())
    return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead < 0x80)
    return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length)
    return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return std::nullopt;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  return Decoded{code, length};
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto d = decode(bytes);
    if (!d)
      return false;
    bytes.remove_prefix(d->length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forwards.
  while (!text.empty()) {
    auto d = decode(text);
    if (!d || !is_white_space(d->code))
      break;
    text.remove_prefix(d->length);
  }
  // Trailing: find the start of the last sequence by skipping continuation bytes.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    auto d = decode(text.substr(start));
    if (!d || d->length != text.size() - start || !is_white_space(d->code))
      break;
    text.remove_suffix(d->length);
  }
  return text;
}

} // namespace thudwick
