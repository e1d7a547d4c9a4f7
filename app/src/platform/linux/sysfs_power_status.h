#pragma once
// The power status from /sys/class/power_supply.
//
// ACLineStatus: 1 when some system supply other than a battery is online, 0 when such
// supplies exist and all are offline, else 255. Supplies with scope Device (a mouse's
// battery, say) are not the system's and are skipped. BatteryFlag: 128 without a system
// battery; 8 when one is charging, combined with the charge level (1 high above 66 %, 2 low
// below 33 %, 4 critical below 5 %); 255 when no battery tells its state. The call fails only
// when the folder cannot be listed.

#include "platform/linux/sysfs_reader.h"
#include "platform/power_status.h"

#include <filesystem>
#include <memory>

namespace thudwick {

class SysfsPowerStatus final : public PowerStatusSource {
public:
  explicit SysfsPowerStatus(std::filesystem::path sys_root = "/sys",
                            std::shared_ptr<SysfsReader> reader = posix_sysfs_reader());
  std::optional<SystemPowerStatus> get_system_power_status() const override;

private:
  std::filesystem::path root_;
  std::shared_ptr<SysfsReader> reader_;
};

} // namespace thudwick
