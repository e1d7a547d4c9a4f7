/*
 * Reads the current state of the five port kinds: charging from the system power status, and the
 * other four by querying WMI classes and looking for keywords in their lowered text fields. Each
 * reader returns Unknown when its query fails, Connected at the first record that matches, and
 * NotConnected when none does. take_port_snapshot calls the readers in PortKind order and fills
 * every WMI kind with Unknown when there is no WMI client. Each WMI reader opens and releases its
 * own connection through query_wmi, so one failing query leaves the other kinds untouched.
 */
#include "ports/port_snapshot.h"

#include "ports/wmi_records.h"

#include <algorithm>
#include <initializer_list>

namespace thudwick {

namespace {

// Disk drives, network adapters and PnP entities are read from the first namespace, and monitor
// display parameters from the second.
constexpr std::string_view kCimV2 = "ROOT\\CIMV2";
constexpr std::string_view kWmi = "ROOT\\WMI";

bool contains(const std::string& lowered, std::string_view keyword) {
  return lowered.find(keyword) != std::string::npos;
}

// An absent property lowers to an empty string, which contains no keyword, so it never matches.
std::string lowered(const std::optional<std::string>& text) {
  return text ? lower_for_keywords(*text) : std::string();
}

/// Keywords in list order, each tested on the texts in their given order.
bool any_contains(std::initializer_list<std::string_view> keywords,
                  std::initializer_list<const std::string*> texts) {
  // Returns at the first hit; the result is the same for any order, and the order only decides how
  // soon the search stops.
  for (auto keyword : keywords)
    for (const std::string* text : texts)
      if (contains(*text, keyword))
        return true;
  return false;
}

PortState connected_if(bool found) {
  return found ? PortState::Connected : PortState::NotConnected;
}

} // namespace

std::string lower_for_keywords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Walks bytes; any multi-byte sequence other than the two matched below is copied unchanged, so
  // valid UTF-8 input stays valid.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") { // KELVIN SIGN lowers to k
      out.push_back('k');
      // Together with the loop's ++i this consumes all three bytes of the sequence.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") { // I WITH DOT ABOVE lowers to i + U+0307
      out.append("i\xCC\x87");
      // Together with the loop's ++i this consumes both bytes of the sequence.
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

PortState read_charging_state(const PowerStatusSource& power) {
  const auto status = power.get_system_power_status();
  if (!status)
    return PortState::Unknown;
  // 0 reads as off mains and 1 as on mains; any other value falls through to the battery flag
  // below.
  if (status->ACLineStatus == 0)
    return PortState::NotConnected;
  if (status->ACLineStatus == 1)
    return PortState::Connected;
  // Mains state unknown: only the battery's charging bit decides, so an unknown battery
  // state (255, every bit set) also reads as charging.
  return connected_if((status->BatteryFlag & 8) != 0);
}

PortState read_usb_storage_state(WmiClient& wmi) {
  const auto disks = query_wmi<WindowsDiskDrive>(
      wmi, kCimV2, "SELECT InterfaceType, PNPDeviceID, Model FROM Win32_DiskDrive");
  if (!disks)
    return PortState::Unknown;
  for (const auto& disk : *disks) {
    // One matching field is enough; for example an InterfaceType of "USB" lowers to "usb" and
    // marks the disk as connected.
    if (contains(lowered(disk.InterfaceType), "usb") ||
        contains(lowered(disk.PnpDeviceId), "usbstor") || contains(lowered(disk.Model), "usb"))
      return PortState::Connected;
  }
  return PortState::NotConnected;
}

PortState read_external_display_state(WmiClient& wmi) {
  const auto monitors =
      query_wmi<WindowsMonitorActive>(wmi, kWmi, "SELECT Active FROM WmiMonitorBasicDisplayParams");
  if (!monitors)
    return PortState::Unknown;
  // A monitor whose Active property is absent counts as inactive.
  const auto active = std::count_if(monitors->begin(), monitors->end(),
                                    [](const auto& m) { return m.Active.value_or(false); });
  // Two active monitors are needed, so a single active screen reads NotConnected.
  return connected_if(active >= 2);
}

PortState read_ethernet_state(WmiClient& wmi) {
  const auto adapters = query_wmi<WindowsNetworkAdapter>(
      wmi, kCimV2,
      "SELECT NetEnabled, PhysicalAdapter, Name, NetConnectionID, AdapterType FROM "
      "Win32_NetworkAdapter");
  if (!adapters)
    return PortState::Unknown;
  for (const auto& adapter : *adapters) {
    // Skips an adapter that is disabled or whose enabled state is unknown; a missing
    // PhysicalAdapter value counts as physical.
    if (!adapter.NetEnabled.value_or(false) || !adapter.PhysicalAdapter.value_or(true))
      continue;
    const std::string name = lowered(adapter.Name);
    const std::string connection = lowered(adapter.NetConnectionId);
    const std::string type = lowered(adapter.AdapterType);
    const bool wired =
        any_contains({"ethernet", "lan", "thunderbolt", "dock"}, {&name, &connection, &type});
    const bool wireless =
        any_contains({"wifi", "wi-fi", "wlan", "wireless"}, {&name, &connection, &type});
    // An adapter named "Wireless LAN adapter" lowers to text containing both "lan" and "wireless",
    // so it is skipped; "lan" also occurs inside "wlan", and the wireless test excludes such
    // adapters.
    if (wired && !wireless)
      return PortState::Connected;
  }
  return PortState::NotConnected;
}

PortState read_thunderbolt_dock_state(WmiClient& wmi) {
  const auto devices = query_wmi<WindowsPnPDevice>(
      wmi, kCimV2, "SELECT Name, Caption, PNPDeviceID FROM Win32_PnPEntity");
  if (!devices)
    return PortState::Unknown;
  for (const auto& device : *devices) {
    const std::string name = lowered(device.Name);
    const std::string caption = lowered(device.Caption);
    const std::string id = lowered(device.PnpDeviceId);
    // A device counts if any keyword in the list occurs in its name, caption or device id.
    if (any_contains({"thunderbolt", "dock", "caldigit", "anker", "belkin", "satechi", "j5create",
                      "ugreen", "displaylink"},
                     {&name, &caption, &id}))
      return PortState::Connected;
  }
  return PortState::NotConnected;
}

PortSnapshot take_port_snapshot(const PortSources& sources) {
  PortSnapshot snapshot;
  // Charging does not depend on WMI, so it is read even when the WMI client is null.
  snapshot[PortKind::charging] =
      sources.power ? read_charging_state(*sources.power) : PortState::Unknown;
  // The four WMI kinds are set to Unknown explicitly, although PortSnapshot already starts every
  // state as Unknown.
  if (!sources.wmi) {
    for (PortKind kind : {PortKind::usbStorage, PortKind::externalDisplay, PortKind::ethernet,
                          PortKind::thunderboltDock})
      snapshot[kind] = PortState::Unknown;
    return snapshot;
  }
  // Each reader runs its own query, so a failure in one leaves only that kind Unknown.
  snapshot[PortKind::usbStorage] = read_usb_storage_state(*sources.wmi);
  snapshot[PortKind::externalDisplay] = read_external_display_state(*sources.wmi);
  snapshot[PortKind::ethernet] = read_ethernet_state(*sources.wmi);
  snapshot[PortKind::thunderboltDock] = read_thunderbolt_dock_state(*sources.wmi);
  return snapshot;
}

PortSources PortSources::from_platform(const Platform& platform) {
  // The two factory results are used as returned; a null in either reads as Unknown in
  // take_port_snapshot.
  return PortSources{platform.power_status(), platform.wmi()};
}

} // namespace thudwick
