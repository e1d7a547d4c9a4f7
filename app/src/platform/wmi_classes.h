#pragma once
// The four classes the port snapshot asks a WMI client about, as records, and the one list of
// their property names. Both sides of the interface go by it: the snapshot reads result rows
// into these records (ports/wmi_records.h), and a backend that gathers its answers as records
// writes them out as rows under the same names.

#include <optional>
#include <string>
#include <type_traits>

namespace thudwick {

struct WindowsDiskDrive {
  std::optional<std::string> InterfaceType;
  std::optional<std::string> PnpDeviceId;
  std::optional<std::string> Model;
};

struct WindowsMonitorActive {
  std::optional<bool> Active;
};

struct WindowsNetworkAdapter {
  std::optional<bool> NetEnabled;
  std::optional<bool> PhysicalAdapter;
  std::optional<std::string> Name;
  std::optional<std::string> NetConnectionId;
  std::optional<std::string> AdapterType;
};

struct WindowsPnPDevice {
  std::optional<std::string> Name;
  std::optional<std::string> Caption;
  std::optional<std::string> PnpDeviceId;
};

/// The one list of the records' property names, spelled as WMI spells them, in the class's
/// order: `visit(name, field)` for each field. Reading a row and writing one both go through it.
template <typename Record, typename Visit> void visit_wmi_fields(Record& record, Visit&& visit) {
  using Type = std::remove_const_t<Record>;
  if constexpr (std::is_same_v<Type, WindowsDiskDrive>) {
    visit("InterfaceType", record.InterfaceType);
    visit("PNPDeviceID", record.PnpDeviceId);
    visit("Model", record.Model);
  } else if constexpr (std::is_same_v<Type, WindowsMonitorActive>) {
    visit("Active", record.Active);
  } else if constexpr (std::is_same_v<Type, WindowsNetworkAdapter>) {
    visit("NetEnabled", record.NetEnabled);
    visit("PhysicalAdapter", record.PhysicalAdapter);
    visit("Name", record.Name);
    visit("NetConnectionID", record.NetConnectionId);
    visit("AdapterType", record.AdapterType);
  } else {
    static_assert(std::is_same_v<Type, WindowsPnPDevice>);
    visit("Name", record.Name);
    visit("Caption", record.Caption);
    visit("PNPDeviceID", record.PnpDeviceId);
  }
}

} // namespace thudwick
