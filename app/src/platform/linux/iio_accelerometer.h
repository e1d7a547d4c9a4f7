#pragma once
// The accelerometer backend for Linux: an IIO device under /sys/bus/iio/devices (scale,
// offset and mount matrix applied, report interval as sampling_frequency), else the legacy
// lis3lv02d "position" file in milli-g. The sysfs root is a parameter so that tests point it at
// a fixture tree; reads and writes go through a `SysfsReader` so that tests can make them fail.

#include "platform/accelerometer.h"
#include "platform/linux/sysfs_reader.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace thudwick {

/// The rate each sensor had before this program first set one, by its rate attribute: a stop
/// puts it back. It outlives the sensor objects, since a detector whose reading failed ends
/// without a stop and the next start opens the sensor anew, and must not take the rate it finds
/// then (ours) for the sensor's own.
class SensorRateMemory {
public:
  /// Reads the rate now unless one is remembered already; called before every rate we set.
  void remember(SysfsReader& files, const std::filesystem::path& frequency);
  /// Writes the remembered rate back and forgets it; nothing when none is remembered.
  Result<void, PlatformError> restore(SysfsReader& files, const std::filesystem::path& frequency);

private:
  std::mutex mutex_; // the capability probe and the detector open sensors on their own threads
  std::map<std::filesystem::path, std::string> originals_; // empty: unknown
};

class IioAccelerometerProvider final : public AccelerometerProvider {
public:
  explicit IioAccelerometerProvider(std::filesystem::path sys_root,
                                    std::shared_ptr<SysfsReader> files = posix_sysfs_reader());

  PlatformResult<std::unique_ptr<Accelerometer>> get_default() override;

private:
  std::filesystem::path sys_root_;
  std::shared_ptr<SysfsReader> files_;
  std::shared_ptr<SensorRateMemory> rates_;
};

} // namespace thudwick
