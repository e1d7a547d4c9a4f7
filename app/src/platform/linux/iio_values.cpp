#include "platform/linux/iio_values.h"

#include "platform/linux/sysfs_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace thudwick {

namespace {

/// The IIO drivers' number syntax: padding around it and an optional plus sign.
std::string_view number_text(std::string_view text) {
  text = trim_sysfs_text(text);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  return text;
}

/// Three values cut apart at the first two separators, each read by `parse`; none when the
/// text has fewer separators or a value does not read.
template <typename T, typename Parse>
std::optional<std::array<T, 3>> three_values(std::string_view text, char separator, Parse parse) {
  std::array<T, 3> values{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find(separator) : text.size();
    if (end == std::string_view::npos)
      return std::nullopt;
    const auto value = parse(text.substr(0, end));
    if (!value)
      return std::nullopt;
    values[i] = *value;
    text = i < 2 ? text.substr(end + 1) : std::string_view{};
  }
  return values;
}

} // namespace

std::optional<double> parse_iio_double(std::string_view text) {
  return parse_sysfs_real(number_text(text));
}

std::optional<long long> parse_iio_integer(std::string_view text) {
  return parse_sysfs_number(number_text(text));
}

std::optional<MountMatrix> parse_mount_matrix(std::string_view text) {
  return three_values<std::array<double, 3>>(text, ';', [](std::string_view row) {
    return three_values<double>(row, ',', parse_iio_double);
  });
}

AvailableRates parse_available_rates(std::string_view text) {
  AvailableRates rates;
  text = trim_sysfs_text(text);
  const bool bracketed = !text.empty() && text.front() == '[' && text.back() == ']';
  if (bracketed)
    text = text.substr(1, text.size() - 2);
  std::vector<IioRate> values;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    if (const auto hz = parse_iio_double(word))
      values.push_back({*hz, std::string(word)});
    text.remove_prefix(end);
  }
  if (bracketed) {
    if (values.size() == 3 && values[0].hz <= values[2].hz)
      rates.range = std::pair{values[0].hz, values[2].hz};
  } else {
    for (auto& rate : values)
      if (rate.hz > 0)
        rates.list.push_back(std::move(rate));
  }
  return rates;
}

std::uint32_t interval_for_rate(double hz) {
  const double ms = std::ceil(1000.0 / hz);
  if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::max(ms, 1.0));
}

std::string format_rate(double hz) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hz);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

std::string choose_rate(const AvailableRates& available, double wanted_hz) {
  if (!available.list.empty()) {
    // The kernel prints a rate such as 1000/3 Hz with a few decimals: a rate short of the wish
    // by less than a millionth of it is taken as meeting it.
    const double enough = wanted_hz * (1 - 1e-6);
    const IioRate* best = nullptr;
    const IioRate* fastest = &available.list.front();
    for (const auto& rate : available.list) {
      if (rate.hz >= enough && (!best || rate.hz < best->hz))
        best = &rate;
      if (rate.hz > fastest->hz)
        fastest = &rate;
    }
    return (best ? best : fastest)->text;
  }
  if (available.range)
    return format_rate(std::clamp(wanted_hz, available.range->first, available.range->second));
  return format_rate(wanted_hz);
}

std::optional<std::array<long long, 3>> parse_position(std::string_view text) {
  text = trim_sysfs_text(text);
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return std::nullopt;
  return three_values<long long>(text.substr(1, text.size() - 2), ',', parse_iio_integer);
}

} // namespace thudwick
