// The accelerometer's sysfs texts (numbers, mount matrix, accepted rates, the legacy position)
// come from drivers of any quality. What a reader accepts must be finite, must print and read
// back to itself, and a rate chosen for the sensor must be one it offered.
#include "fuzz_check.h"
#include "platform/linux/iio_values.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using thudwick::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace thudwick;

  if (const auto value = parse_iio_double(text)) {
    check(std::isfinite(*value));
    check(parse_iio_double(format_rate(*value)) == *value);
  }
  if (const auto value = parse_iio_integer(text))
    check(parse_iio_integer(std::to_string(*value)) == *value);

  if (const auto m = parse_mount_matrix(text)) {
    std::string printed;
    for (std::size_t row = 0; row < 3; ++row) {
      for (std::size_t col = 0; col < 3; ++col) {
        check(std::isfinite(m->at(row).at(col)));
        printed += format_rate(m->at(row).at(col));
        printed += col < 2 ? ", " : (row < 2 ? "; " : "");
      }
    }
    check(parse_mount_matrix(printed) == m);
  }

  if (const auto position = parse_position(text)) {
    const std::string printed = "(" + std::to_string((*position)[0]) + "," +
                                std::to_string((*position)[1]) + "," +
                                std::to_string((*position)[2]) + ")";
    check(parse_position(printed) == position);
  }

  const AvailableRates rates = parse_available_rates(text);
  check(rates.list.empty() || !rates.range);
  for (const auto& rate : rates.list) {
    check(std::isfinite(rate.hz) && rate.hz > 0);
    check(parse_iio_double(rate.text) == rate.hz);
    check(interval_for_rate(rate.hz) >= 1);
  }
  if (rates.range)
    check(std::isfinite(rates.range->first) && std::isfinite(rates.range->second) &&
          rates.range->first <= rates.range->second);
  // The wishes a report interval makes: 1000 / interval for intervals from 1 ms up.
  for (const std::uint32_t interval : {1U, 7U, 10U, 1000U, 4000000000U}) {
    const double wanted = 1000.0 / interval;
    const std::string chosen = choose_rate(rates, wanted);
    if (!rates.list.empty()) {
      bool offered = false;
      for (const auto& rate : rates.list)
        offered = offered || rate.text == chosen;
      check(offered);
    } else if (rates.range) {
      const auto hz = parse_iio_double(chosen);
      check(hz && *hz >= rates.range->first && *hz <= rates.range->second);
    } else {
      check(parse_iio_double(chosen) == wanted);
    }
  }
  return 0;
}
