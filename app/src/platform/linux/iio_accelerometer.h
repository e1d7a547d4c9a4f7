#pragma once
// The accelerometer backend for Linux: an IIO device under /sys/bus/iio/devices (scale,
// offset and mount matrix applied, report interval as sampling_frequency), else the legacy
// lis3lv02d "position" file in milli-g. The sysfs root is a parameter so that tests point it at
// a fixture tree; reads and writes go through a `SysfsReader` so that tests can make them fail.

#include "platform/accelerometer.h"
#include "platform/linux/sysfs_reader.h"

#include <filesystem>
#include <memory>

namespace thudwick {

class IioAccelerometerProvider final : public AccelerometerProvider {
public:
  explicit IioAccelerometerProvider(std::filesystem::path sys_root,
                                    std::shared_ptr<SysfsReader> files = posix_sysfs_reader());

  PlatformResult<std::unique_ptr<Accelerometer>> get_default() override;

private:
  std::filesystem::path sys_root_;
  std::shared_ptr<SysfsReader> files_;
};

} // namespace thudwick
