#include "platform/linux/sysfs_power_status.h"

#include "platform/linux/linux_platform.h"

#include <algorithm>

namespace thudwick {

namespace {

std::optional<long long> parse_integer(const SysfsAttr& attr) {
  if (!attr.ok())
    return std::nullopt;
  return parse_sysfs_number(attr.text);
}

} // namespace

SysfsPowerStatus::SysfsPowerStatus(std::filesystem::path sys_root,
                                   std::shared_ptr<SysfsReader> reader)
    : root_(std::move(sys_root)), reader_(std::move(reader)) {}

std::optional<SystemPowerStatus> SysfsPowerStatus::get_system_power_status() const {
  const auto folder = root_ / "class" / "power_supply";
  const auto names = list_sysfs_dir(folder);
  if (!names)
    return std::nullopt;

  int line_supplies = 0;
  int line_offline = 0;
  bool line_online = false;
  int batteries = 0;
  bool charging = false;
  long long capacity_sum = 0;
  int capacities = 0;

  for (const auto& name : *names) {
    const auto dir = folder / name;
    const SysfsAttr type = read_sysfs_attr(*reader_, dir / "type");
    if (!type.ok())
      continue; // a supply that cannot say what it is cannot be counted either way
    if (read_sysfs_attr(*reader_, dir / "scope").text == "Device")
      continue;
    if (type.text == "Battery") {
      if (parse_integer(read_sysfs_attr(*reader_, dir / "present")) == 0LL)
        continue;
      ++batteries;
      if (read_sysfs_attr(*reader_, dir / "status").text == "Charging")
        charging = true;
      if (const auto capacity = parse_integer(read_sysfs_attr(*reader_, dir / "capacity"))) {
        // A percentage; a driver that prints more (or less) must not overflow the sum.
        capacity_sum += std::clamp(*capacity, 0LL, 100LL);
        ++capacities;
      }
      continue;
    }
    ++line_supplies;
    const auto online = parse_integer(read_sysfs_attr(*reader_, dir / "online"));
    if (online && *online >= 1)
      line_online = true;
    else if (online && *online == 0)
      ++line_offline;
  }

  SystemPowerStatus status;
  if (line_online)
    status.ACLineStatus = 1;
  else if (line_supplies > 0 && line_offline == line_supplies)
    status.ACLineStatus = 0;
  else
    status.ACLineStatus = 255;

  if (batteries == 0) {
    status.BatteryFlag = 128;
  } else if (capacities == 0) {
    status.BatteryFlag = charging ? 8 : 255;
  } else {
    const long long level = capacity_sum / capacities;
    std::uint8_t flag = 0;
    if (level > 66)
      flag = 1;
    else if (level < 5)
      flag = 4;
    else if (level < 33)
      flag = 2;
    status.BatteryFlag = static_cast<std::uint8_t>(flag | (charging ? 8 : 0));
  }
  return status;
}

std::shared_ptr<PowerStatusSource> default_power_status() {
  return std::make_shared<SysfsPowerStatus>();
}

} // namespace thudwick
