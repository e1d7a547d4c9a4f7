#include "context/link_check.h"

#include "common/text.h"

#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace thudwick {

namespace {

/// glibc's built-in C.UTF-8 classifies letters of every script as alphabetic, and puts the
/// digits of scripts other than Latin into the alphabetic class too, so "alnum" covers letters
/// and digits of every script. The locale object is made once and never freed.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

bool is_word_character(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const locale_t locale = unicode_ctype();
  if (locale == static_cast<locale_t>(0))
    return false;
  return iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029';
}

} // namespace

bool link_target_allowed(std::string_view target) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://",
                                                                "https://"};
  for (const auto prefix : kPrefixes) {
    if (!target.starts_with(prefix))
      continue;
    // One word character, then at least one character other than a line break; whatever
    // follows does not matter.
    const std::string_view rest = target.substr(prefix.size());
    const auto first = decode_utf8(rest);
    if (!first.code || !is_word_character(*first.code))
      return false;
    const auto second = decode_utf8(rest.substr(first.length));
    if (!second.code || is_line_break(*second.code))
      return false;
    return is_valid_utf8(rest.substr(first.length + second.length));
  }
  return false;
}

} // namespace thudwick
