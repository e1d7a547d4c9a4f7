#pragma once
// The texts the IIO and lis3lv02d drivers print, read the same way whatever the locale:
// numbers, the mount matrix, the accepted sampling rates and the legacy "position".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thudwick {

/// A decimal number with optional sign and surrounding blanks; a non-finite one is none.
std::optional<double> parse_iio_double(std::string_view text);
/// A decimal integer with optional sign and surrounding blanks.
std::optional<long long> parse_iio_integer(std::string_view text);

using MountMatrix = std::array<std::array<double, 3>, 3>;
inline constexpr MountMatrix kIdentityMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

/// "a, b, c; d, e, f; g, h, i"; none unless all nine cells are finite numbers.
std::optional<MountMatrix> parse_mount_matrix(std::string_view text);

/// A rate the sensor accepts, as the number and as the kernel printed it.
struct IioRate {
  double hz;
  std::string text;
};

/// "sampling_frequency_available": a list of rates above 0, or "[min step max]".
struct AvailableRates {
  std::vector<IioRate> list;
  std::optional<std::pair<double, double>> range; // min <= max
};

AvailableRates parse_available_rates(std::string_view text);

/// The slowest accepted rate that meets the wish, so that every poll finds a fresh sample
/// without running the sensor faster than needed; the fastest accepted when none meets it; a
/// wish clamped to the range; the wish itself when the sensor names no rates.
std::string choose_rate(const AvailableRates& rates, double wanted_hz);

/// The report interval in whole milliseconds (at least 1) for a rate above 0.
std::uint32_t interval_for_rate(double hz);

/// A rate as the shortest text that reads back to it.
std::string format_rate(double hz);

/// The lis3lv02d "position": "(x,y,z)" in milli-g.
std::optional<std::array<long long, 3>> parse_position(std::string_view text);

} // namespace thudwick
