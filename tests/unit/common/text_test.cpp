#include "common/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace thudwick {
namespace {

TEST(DecodeUtf8, GivesTheCodePointOrTheLengthOfTheBadPart) {
  struct Case {
    std::string_view bytes;
    std::optional<char32_t> code;
    std::size_t length;
  };
  const Case cases[] = {
      {"", std::nullopt, 0},
      {"a", U'a', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x9C\x93", U'\u2713', 3},
      {"\xF0\x9F\x94\x8A", U'\U0001F50A', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xEF\xBF\xBF", U'\uFFFF', 3},
      {"\x80", std::nullopt, 1},             // a continuation byte cannot begin a sequence
      {"\xC0\xAF", std::nullopt, 1},         // overlong two-byte form
      {"\xE0\x80\xAF", std::nullopt, 1},     // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", std::nullopt, 1}, // overlong four-byte form
      {"\xED\xA0\x80", std::nullopt, 1},     // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1}, // above U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt, 1},
      {"\xFF", std::nullopt, 1},
      {"\xE2\x9C", std::nullopt, 2}, // cut short: the whole started part is one bad part
      {"\xF0\x9F\x94", std::nullopt, 3},
      {"\xE2\x9Cx", std::nullopt, 2}, // broken by a byte that is not a continuation
      {"\xF0\x9F\x94x", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    const auto d = decode_utf8(c.bytes);
    EXPECT_EQ(d.code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(TextHelpers, ValidityAndTrimmingAgreeWithTheDecoder) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x9C\x93"));
  EXPECT_FALSE(is_valid_utf8("ab\xE2\x9C"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  // No-break and ideographic spaces are trimmed; a bad byte at either end stops the trim.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0 x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\xFF x \xC2"), "\xFF x \xC2");
}

} // namespace
} // namespace thudwick
