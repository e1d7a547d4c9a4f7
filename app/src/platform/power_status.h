#pragma once
// The machine's power status as two bytes: whether mains power is on, and the state of the
// system battery. The byte values are those of the Windows power status, which the port
// snapshot's rules are written against.
//
// ACLineStatus: 0 offline, 1 online, 255 unknown.
// BatteryFlag: bit values 1 high, 2 low, 4 critical, 8 charging, 128 no system battery;
// 0 when the charge is between low and high; 255 when the state cannot be told.
//
// A backend fills in its one operation, which may fail (nothing): the snapshot then reads the
// charging state as unknown.

#include <cstdint>
#include <memory>
#include <optional>

namespace thudwick {

struct SystemPowerStatus {
  std::uint8_t ACLineStatus = 255;
  std::uint8_t BatteryFlag = 255;

  friend bool operator==(const SystemPowerStatus&, const SystemPowerStatus&) = default;
};

class PowerStatusSource {
public:
  virtual ~PowerStatusSource() = default;
  /// The current status, or nothing when the call fails. Safe on any thread.
  virtual std::optional<SystemPowerStatus> get_system_power_status() const = 0;
};

} // namespace thudwick
