#pragma once
// A power status source that answers what the test gave it.

#include "platform/power_status.h"

#include <optional>

namespace thudwick::test {

/// Answers the status it was made with, or none.
class FakePowerStatus final : public PowerStatusSource {
public:
  explicit FakePowerStatus(std::optional<SystemPowerStatus> status) : status_(status) {}
  std::optional<SystemPowerStatus> get_system_power_status() const override { return status_; }

private:
  std::optional<SystemPowerStatus> status_;
};

} // namespace thudwick::test
