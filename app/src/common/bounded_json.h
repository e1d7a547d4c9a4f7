#pragma once
// Reading JSON that comes from outside the program (a page's call, its event payloads) without
// letting it choose how deep anything recurses: a value nested deeper than the limit is
// refused before any tree of it exists, since building, copying, writing out or destroying a
// tree of parsed values all recurse once per level.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// How deep a value from outside may nest: the settings reader's limit, used for every value so
/// that a record sent by the page is refused exactly where the same record in the file is.
inline constexpr std::size_t kMaxJsonDepth = 128;
/// The settings reader's text for a value nested deeper than the limit.
inline constexpr std::string_view kDepthExceeded = "recursion limit exceeded";
/// The text for a number beyond the range of a double, which no reader can take.
inline constexpr std::string_view kNumberOutOfRange = "number out of range";

/// The arguments of one call from a page, read from their text.
struct CallArguments {
  /// False when the text is not one JSON object (then nothing else holds anything).
  bool ok = false;
  /// The members whose values could be read; each nests at most `kMaxJsonDepth` levels.
  nlohmann::json object = nlohmann::json::object();
  /// The members whose values could not be read, with the reason; they are not in `object`.
  std::map<std::string, std::string, std::less<>> refused;
  /// The text, as written, of each member whose value is a number with a fraction or an
  /// exponent: a reader that wants a float rounds that text, not the double in `object`.
  std::map<std::string, std::string, std::less<>> number_texts;

  static CallArguments empty() { return {true, nlohmann::json::object(), {}, {}}; }
};

/// Reads a call's arguments. A member nested too deep or holding a number beyond a double's
/// range is refused on its own, so that the command can name the member in its rejection;
/// anything else that is not a JSON object (a NUL byte included) fails the whole text.
CallArguments read_call_arguments(std::string_view text);

/// True when `text` is exactly one JSON value (white space around it allowed, no NUL byte)
/// nesting at most `max_depth` levels of arrays and objects.
bool is_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// The text of the member `key` of a JSON object's text, as written but without the white
/// space between its tokens; the last one when the key repeats, none when it is missing or the
/// text is not an object. Walks the text without recursion; `object_text` should be valid JSON.
std::optional<std::string> member_text(std::string_view object_text, std::string_view key);

} // namespace thudwick
