#pragma once
// The two JSON forms of the settings record and the two readers that turn JSON back into one.
//
// The compact form (no white space) is the reply of "get_settings" and the payload of
// "settings-changed"; the pretty form (two-space indent, no final line feed) is the whole of
// "settings.json". The text reader adds "at line L column C" to its error texts; the value
// reader, used for a record the page sends, gives the texts without a position.

#include "common/json_tree.h"
#include "common/result.h"
#include "settings/settings.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// The compact form.
std::string serialize_settings(const Settings& settings);
/// The pretty form, as stored in "settings.json".
std::string settings_pretty_text(const Settings& settings);

/// Reads a record from JSON text; only JSON white space may follow it. The error is the text of
/// the first problem found.
Result<Settings> parse_settings_json(std::string_view text);
/// Reads a record from an already parsed value.
Result<Settings> deserialize_settings_value(const nlohmann::json& value);
/// The same for a value whose number texts are known: `texts` holds them under their JSON
/// Pointers, of which `pointer` is the value's own ("/newSettings"). A float field is then rounded
/// from its digits, as the text reader rounds it.
Result<Settings> deserialize_settings_value(const nlohmann::json& value,
                                            const JsonNumberTexts& texts, std::string_view pointer);

/// A single-precision number as the forms write it: the shortest digits that read back as the
/// same value, plain notation for decimal exponents -6 to 12, exponent notation outside,
/// "null" when not finite.
std::string format_f32(float value);
/// A JSON string literal with the forms' escaping (only quote, backslash and control
/// characters are escaped; everything else is written as its UTF-8 bytes).
std::string quote_json_string(std::string_view text);
/// What was found where another kind of value was expected, in the words of the readers' error
/// texts: "null", "boolean `true`", "integer `5`", "floating point `0.5`", "string \"x\"",
/// "sequence" or "map".
std::string describe_found(const nlohmann::json& value);

} // namespace thudwick
