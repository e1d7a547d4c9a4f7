#pragma once
// A small JSON tree for readers that judge outside JSON by rules a parsed nlohmann value
// cannot express: it keeps members in document order (so a repeated key can be seen), the text
// of each floating point number as written, and where in the text each value ended. Like
// every reader of outside JSON it refuses values nested deeper than `kMaxJsonDepth`.

#include "common/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// A line (from 1) and the column of the last character read on it (from 1; 0 before any).
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct JsonMember;

struct JsonNode {
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text; // the string's value, or a floating point number's text as written
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;
  JsonPosition end; // where the value ended in its text; line 1 column 0 for a copied value
};

struct JsonMember {
  std::string key;
  JsonNode value;
};

/// The texts, as written, of floating point numbers in a value, each under its JSON Pointer
/// ("/newSettings/volume", "/list/0"): what a parsed nlohmann value no longer holds.
using JsonNumberTexts = std::map<std::string, std::string, std::less<>>;

/// Appends one step to a JSON Pointer: "/" and the key or index, with "~" written "~0" and "/"
/// written "~1".
void append_json_pointer(std::string& pointer, std::string_view step);

/// " at line L column C", the suffix of every error about a place in a text.
std::string json_position_suffix(const JsonPosition& position);

/// Reads one JSON value, or the error text (ending in its position) of why the text is none; only
/// JSON white space may follow it, a NUL byte ends the text as "trailing characters" and a leading
/// byte-order mark is refused. Parser errors keep nlohmann's description without its position. A
/// number beyond a double's range is read as the infinity of its sign, with its text.
Result<JsonNode> parse_json_tree(std::string_view text);

/// Copies a parsed value into `node`; false (with `node` partly filled) when the value nests
/// deeper than `kMaxJsonDepth`. The copy recurses, but never more than that limit deep. A
/// floating point number whose pointer, below `pointer` (the value's own), is in `texts` gets
/// that text, as a number read from a text does.
bool json_tree_from_value(const nlohmann::json& value, JsonNode& node,
                          const JsonNumberTexts& texts = {}, std::string_view pointer = {});

} // namespace thudwick
