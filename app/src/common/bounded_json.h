#pragma once
// Reading JSON that comes from outside the program (a page's call, its event payloads) without
// letting it choose how deep anything recurses: a value nested deeper than the limit is
// refused before any tree of it exists, since building, copying, writing out or destroying a
// tree of parsed values all recurse once per level.

#include "common/json_tree.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// How deep a value from outside may nest: the settings reader's limit, used for every value so
/// that a record sent by the page is refused exactly where the same record in the file is.
inline constexpr std::size_t kMaxJsonDepth = 128;
/// The settings reader's text for a value nested deeper than the limit.
inline constexpr std::string_view kDepthExceeded = "recursion limit exceeded";

/// A JSON text made ready for nlohmann's parser, which refuses a number beyond a double's range
/// although JSON sets numbers no range: each such number is replaced by a zero of the same
/// length (so every position in the text stays what it was), and `events` hands the parser's
/// events on with the number in its place as the infinity of its sign, with its text as written.
class WideNumberText {
public:
  explicit WideNumberText(std::string_view text);

  /// The text to parse: `text` itself when no number in it goes beyond a double.
  std::string_view text() const { return replaced_.empty() ? original_ : patched_; }

  /// SAX events for nlohmann's parser, passed on to `Sax`.
  template <class Sax> class Events {
  public:
    using json = nlohmann::json;
    Events(const WideNumberText& text, Sax& sax) : text_(text), sax_(sax) {}

    bool null() { return sax_.null(); }
    bool boolean(bool value) { return sax_.boolean(value); }
    bool number_integer(json::number_integer_t value) {
      ++numbers_;
      return sax_.number_integer(value);
    }
    bool number_unsigned(json::number_unsigned_t value) {
      ++numbers_;
      return sax_.number_unsigned(value);
    }
    bool number_float(json::number_float_t value, const json::string_t& written) {
      const std::size_t ordinal = numbers_++;
      const auto& replaced = text_.replaced_;
      if (next_ == replaced.size() || replaced[next_].ordinal != ordinal)
        return sax_.number_float(value, written);
      const Replaced& number = replaced[next_++];
      const json::string_t original(text_.original_.substr(number.offset, number.length));
      const double infinity = std::numeric_limits<double>::infinity();
      return sax_.number_float(original.front() == '-' ? -infinity : infinity, original);
    }
    bool string(json::string_t& value) { return sax_.string(value); }
    bool binary(json::binary_t& value) { return sax_.binary(value); }
    bool start_object(std::size_t size) { return sax_.start_object(size); }
    bool key(json::string_t& name) { return sax_.key(name); }
    bool end_object() { return sax_.end_object(); }
    bool start_array(std::size_t size) { return sax_.start_array(size); }
    bool end_array() { return sax_.end_array(); }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
      return sax_.parse_error(position, token, error);
    }

  private:
    const WideNumberText& text_;
    Sax& sax_;
    std::size_t numbers_ = 0; // the numbers the parser has passed so far
    std::size_t next_ = 0;    // the first replaced number not yet passed
  };

  template <class Sax> Events<Sax> events(Sax& sax) const { return Events<Sax>(*this, sax); }

private:
  struct Replaced {
    std::size_t ordinal; // among all the text's numbers, in their order
    std::size_t offset;
    std::size_t length;
  };

  std::string_view original_;
  std::string patched_;
  std::vector<Replaced> replaced_;
};

/// The arguments of one call from a page, read from their text.
struct CallArguments {
  /// False when the text is not one JSON object (then nothing else holds anything).
  bool ok = false;
  /// The members whose values could be read; each nests at most `kMaxJsonDepth` levels.
  nlohmann::json object = nlohmann::json::object();
  /// The members whose values could not be read, with the reason; they are not in `object`.
  std::map<std::string, std::string, std::less<>> refused;
  /// The text, as written, of each floating point number in `object` (at any depth, under its
  /// JSON Pointer) whose nearest single-precision value rounded from its digits is not the one
  /// its double rounds to: a reader that wants a float rounds that text. Every other number
  /// rounds the same either way, and keeping its text would only cost memory.
  JsonNumberTexts number_texts;

  static CallArguments empty() { return {true, nlohmann::json::object(), {}, {}}; }
};

/// Reads a call's arguments. A member nested too deep is refused on its own, so that the command
/// can name the member in its rejection; anything else that is not a JSON object (a NUL byte
/// included) fails the whole text. A number beyond a double's range is an infinity of its sign.
CallArguments read_call_arguments(std::string_view text);

/// True when `text` is exactly one JSON value (white space around it allowed, no NUL byte)
/// nesting at most `max_depth` levels of arrays and objects.
bool is_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// The text of the member `key` of a JSON object's text, as written but without the white
/// space between its tokens; the last one when the key repeats, none when it is missing or the
/// text is not an object. Walks the text without recursion; `object_text` should be valid JSON.
std::optional<std::string> member_text(std::string_view object_text, std::string_view key);

} // namespace thudwick
