#pragma once
// Number conversions shared by the JSON readers.

#include <string>
#include <string_view>

namespace thudwick {

/// The nearest single-precision value of a double; beyond the range an infinity of the same
/// sign (a plain conversion of an out-of-range double is undefined).
float nearest_f32(double value);

/// The nearest single-precision value of a JSON number's text, rounded once from the decimal
/// digits: rounding through a double first can land on a midpoint between two floats and then
/// go the wrong way. Beyond the range an infinity, below it a zero, each with the number's
/// sign; `parsed` is the reader's double of the same text, which tells those two apart.
float nearest_f32_of_text(std::string_view text, double parsed);

/// A double as the readers' error texts show it: shortest digits, with ".0" when integral.
std::string describe_double(double value);

} // namespace thudwick
