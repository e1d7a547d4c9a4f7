#pragma once
// The four WMI records of a port snapshot and the mapping between a result row and them.
//
// A field is read from the row's property of the same name, compared without regard to case;
// NULL gives an absent field. A missing property or a value of another type fails the row,
// and a failed row fails the whole reading.

#include "platform/wmi.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

/// The row a record stands for: every field under its property name, an absent one as NULL.
template <typename Record> WmiRow wmi_row_of(const Record& record) {
  WmiRow row;
  visit_wmi_fields(record, [&](std::string_view name, const auto& field) {
    row.push_back({std::string(name), field ? WmiValue(*field) : WmiValue()});
  });
  return row;
}

bool map_wmi_row(const WmiRow& row, WindowsDiskDrive& out);
bool map_wmi_row(const WmiRow& row, WindowsMonitorActive& out);
bool map_wmi_row(const WmiRow& row, WindowsNetworkAdapter& out);
bool map_wmi_row(const WmiRow& row, WindowsPnPDevice& out);

/// Connects, runs the query and maps every row; nothing when any step or any row fails.
/// The connection is released before returning.
template <typename Record>
std::optional<std::vector<Record>> query_wmi(WmiClient& client, std::string_view namespace_path,
                                             std::string_view wql) {
  auto connection = client.connect(namespace_path);
  if (!connection)
    return std::nullopt;
  auto rows = connection->query(wql);
  if (!rows)
    return std::nullopt;
  std::vector<Record> records;
  records.reserve(rows->size());
  for (const auto& row : *rows) {
    Record record;
    if (!map_wmi_row(row, record))
      return std::nullopt;
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace thudwick
