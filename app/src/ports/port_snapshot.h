#pragma once
// One reading of the five port kinds: charging from the power status, the other four from
// four WMI queries, each on a connection of its own. Nothing is kept between readings, and a
// kind whose source cannot be read is Unknown without touching the others.

#include "platform/platform.h"
#include "platform/power_status.h"
#include "platform/wmi.h"
#include "settings/settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace thudwick {

enum class PortState : std::uint8_t { NotConnected = 0, Connected = 1, Unknown = 2 };

/// Five states indexed by the PortKind's number.
struct PortSnapshot {
  std::array<PortState, 5> states{PortState::Unknown, PortState::Unknown, PortState::Unknown,
                                  PortState::Unknown, PortState::Unknown};

  PortState operator[](PortKind kind) const { return states[static_cast<std::size_t>(kind)]; }
  PortState& operator[](PortKind kind) { return states[static_cast<std::size_t>(kind)]; }
  friend bool operator==(const PortSnapshot&, const PortSnapshot&) = default;
};

/// Where a snapshot reads from; a null source reads as Unknown.
struct PortSources {
  std::shared_ptr<PowerStatusSource> power;
  std::shared_ptr<WmiClient> wmi;

  /// New sources from the platform's factories.
  static PortSources from_platform(const Platform& platform);
};

/// Reads all five kinds in PortKind order; never fails as a whole.
PortSnapshot take_port_snapshot(const PortSources& sources);

/// The per-kind rules, each on its own source.
PortState read_charging_state(const PowerStatusSource& power);
PortState read_usb_storage_state(WmiClient& wmi);
PortState read_external_display_state(WmiClient& wmi);
PortState read_ethernet_state(WmiClient& wmi);
PortState read_thunderbolt_dock_state(WmiClient& wmi);

/// The Unicode lower-case mapping as far as it can change which ASCII keywords a text
/// contains: ASCII letters, and the two characters whose lower case brings in an ASCII letter.
std::string lower_for_keywords(std::string_view text);

} // namespace thudwick
