#pragma once
// The accelerometer backend for Linux: an IIO device under /sys/bus/iio/devices (scale,
// offset and mount matrix applied, report interval as sampling_frequency), else the legacy
// lis3lv02d "position" file in milli-g. The sysfs root is a parameter so that tests point it at
// a fixture tree; reads and writes go through `IioFileAccess` so that tests can make them fail.

#include "platform/accelerometer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace thudwick {

class IioFileAccess {
public:
  virtual ~IioFileAccess() = default;
  /// Reads a whole attribute into `out` (trailing line feed and padding removed); 0 or errno.
  virtual int read(const std::string& path, std::string& out) = 0;
  /// Writes an attribute; 0 or errno.
  virtual int write(const std::string& path, std::string_view text) = 0;
};

/// Plain POSIX reads and writes.
std::shared_ptr<IioFileAccess> posix_iio_file_access();

class IioAccelerometerProvider final : public AccelerometerProvider {
public:
  explicit IioAccelerometerProvider(std::filesystem::path sys_root,
                                    std::shared_ptr<IioFileAccess> files = posix_iio_file_access());

  PlatformResult<std::unique_ptr<Accelerometer>> get_default() override;

private:
  std::filesystem::path sys_root_;
  std::shared_ptr<IioFileAccess> files_;
};

} // namespace thudwick
