#include "common/numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace thudwick {

float nearest_f32(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Half a unit in the last place above the largest float: from there on the nearest float is
  // the infinity.
  constexpr double kOverflow = kMax + 0x1p103;
  if (std::isnan(value))
    return std::numeric_limits<float>::quiet_NaN();
  if (value >= kOverflow)
    return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow)
    return -std::numeric_limits<float>::infinity();
  if (value > kMax)
    return std::numeric_limits<float>::max();
  if (value < -kMax)
    return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

float nearest_f32_of_text(std::string_view text, double parsed) {
  float value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc())
    return value;
  if (ec != std::errc::result_out_of_range)
    return nearest_f32(parsed);
  const bool negative = !text.empty() && text.front() == '-';
  const bool huge = std::fabs(parsed) >= 1.0 || std::isinf(parsed);
  const float magnitude = huge ? std::numeric_limits<float>::infinity() : 0.0F;
  return negative ? -magnitude : magnitude;
}

std::string describe_double(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos)
    text += ".0";
  return text;
}

} // namespace thudwick
