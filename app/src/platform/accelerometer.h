#pragma once
// The built-in acceleration sensor, as the accelerometer detector uses it: the default sensor,
// its current reading in g, its fastest report interval and the report interval it runs at.
//
// Every operation can fail with the platform's text: the system's message followed by its code.
// A missing sensor or a missing reading is a failure with code 0. A sensor is used by one
// thread at a time. The Linux backend reads IIO sysfs (platform/linux/iio_accelerometer.h).
//
// A backend fills in every operation; none has a default. Only the reading operations can stop
// the detector: when the report interval cannot be read or written, it polls all the same.

#include "common/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace thudwick {

struct PlatformError {
  std::string message;
  std::int64_t code = 0;

  /// "<message> (code <code>)".
  std::string text() const;
};

template <typename T> using PlatformResult = Result<T, PlatformError>;

/// One reading: the acceleration along each axis in g. Each axis is read on its own and can
/// fail on its own.
struct AccelerometerReading {
  PlatformResult<double> acceleration_x;
  PlatformResult<double> acceleration_y;
  PlatformResult<double> acceleration_z;
};

class Accelerometer {
public:
  virtual ~Accelerometer() = default;
  /// The latest reading; a failure means that none is available now.
  virtual PlatformResult<AccelerometerReading> get_current_reading() = 0;
  /// The fastest report interval the sensor supports, in milliseconds.
  virtual PlatformResult<std::uint32_t> minimum_report_interval() = 0;
  /// Asks the sensor to report every `interval_ms` milliseconds; 0 returns it to its default.
  virtual Result<void, PlatformError> set_report_interval(std::uint32_t interval_ms) = 0;
};

/// Finds the default sensor. Tests hand the detectors a provider of their own.
class AccelerometerProvider {
public:
  virtual ~AccelerometerProvider() = default;
  /// The default accelerometer; a failure (code 0 when there is none) means none is available.
  virtual PlatformResult<std::unique_ptr<Accelerometer>> get_default() = 0;
};

} // namespace thudwick
