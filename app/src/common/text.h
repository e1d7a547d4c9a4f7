#pragma once
// Small text helpers shared by the readers of stored files.

#include <string_view>

namespace thudwick {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The text without white space at either end, where white space is every Unicode White_Space
/// character, not only ASCII. An invalid UTF-8 sequence counts as text, never as space.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace thudwick
