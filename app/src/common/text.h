#pragma once
// Small text helpers shared by the readers of stored files, the sound names and the page's
// link check.

#include <cstddef>
#include <optional>
#include <string_view>

namespace thudwick {

/// One UTF-8 sequence read from the start of some bytes.
struct Utf8Sequence {
  /// None for an ill-formed sequence (overlong, surrogate, above U+10FFFF, cut short).
  std::optional<char32_t> code;
  /// The bytes the sequence takes. For an ill-formed one: its longest prefix that could still
  /// have begun a well-formed sequence, at least one byte, so that a caller replacing bad bytes
  /// replaces each maximal bad part once, as decoders usually do. Zero only for no bytes.
  std::size_t length = 0;
};

/// Decodes the sequence at the start of `bytes`. Callers choose what a bad sequence means:
/// reject the text, stop there, or replace `length` bytes and go on.
Utf8Sequence decode_utf8(std::string_view bytes);

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The text without white space at either end, where white space is every Unicode White_Space
/// character, not only ASCII. An invalid UTF-8 sequence counts as text, never as space.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace thudwick
