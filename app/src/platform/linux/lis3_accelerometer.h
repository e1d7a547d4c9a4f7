#pragma once
// The legacy lis3lv02d driver's accelerometer: one "position" file holding "(x,y,z)" in
// milli-g for all three axes, and no report interval to set.

#include "platform/accelerometer.h"
#include "platform/linux/sysfs_reader.h"

#include <filesystem>
#include <memory>

namespace thudwick {

/// The driver's sensor below the sysfs root, or null when the driver is not loaded.
std::unique_ptr<Accelerometer> open_lis3_accelerometer(const std::filesystem::path& sys_root,
                                                       std::shared_ptr<SysfsReader> files);

} // namespace thudwick
