#pragma once
// The failures both accelerometer backends report, worded alike.

#include "platform/accelerometer.h"

#include <cerrno>
#include <system_error>

namespace thudwick {

/// An errno as the platform's failure: its message and the number.
inline PlatformError os_error(int code) {
  return PlatformError{std::error_code(code, std::generic_category()).message(), code};
}

/// A failed read that says only "not now": the sensor is busy or did not answer in time.
inline bool transient_read_error(int code) {
  return code == EBUSY || code == EAGAIN || code == EINTR || code == ETIMEDOUT || code == ENODATA;
}

/// A sensor that answered zeros on every axis: a timed-out read, since gravity is never zero.
inline PlatformError no_reading_error() { return PlatformError{"the sensor gave no reading", 0}; }

} // namespace thudwick
