#include "ports/wmi_records.h"

#include <algorithm>

namespace thudwick {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

const WmiValue* find_property(const WmiRow& row, std::string_view name) {
  for (const auto& property : row)
    if (same_name(property.name, name))
      return &property.value;
  return nullptr;
}

template <typename T>
bool read_field(const WmiRow& row, std::string_view name, std::optional<T>& out) {
  const WmiValue* value = find_property(row, name);
  if (!value)
    return false;
  if (std::holds_alternative<std::monostate>(*value)) {
    out.reset();
    return true;
  }
  if (const T* typed = std::get_if<T>(value)) {
    out = *typed;
    return true;
  }
  return false;
}

} // namespace

bool map_wmi_row(const WmiRow& row, WindowsDiskDrive& out) {
  return read_field(row, "InterfaceType", out.InterfaceType) &&
         read_field(row, "PnpDeviceId", out.PnpDeviceId) && read_field(row, "Model", out.Model);
}

bool map_wmi_row(const WmiRow& row, WindowsMonitorActive& out) {
  return read_field(row, "Active", out.Active);
}

bool map_wmi_row(const WmiRow& row, WindowsNetworkAdapter& out) {
  return read_field(row, "NetEnabled", out.NetEnabled) &&
         read_field(row, "PhysicalAdapter", out.PhysicalAdapter) &&
         read_field(row, "Name", out.Name) &&
         read_field(row, "NetConnectionId", out.NetConnectionId) &&
         read_field(row, "AdapterType", out.AdapterType);
}

bool map_wmi_row(const WmiRow& row, WindowsPnPDevice& out) {
  return read_field(row, "Name", out.Name) && read_field(row, "Caption", out.Caption) &&
         read_field(row, "PnpDeviceId", out.PnpDeviceId);
}

} // namespace thudwick
