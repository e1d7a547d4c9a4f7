#pragma once
// Number conversions shared by the JSON readers.

#include <string>

namespace thudwick {

/// The nearest single-precision value of a double; beyond the range an infinity of the same
/// sign (a plain conversion of an out-of-range double is undefined).
float nearest_f32(double value);

/// A double as the readers' error texts show it: shortest digits, with ".0" when integral.
std::string describe_double(double value);

} // namespace thudwick
