/*
 * Maps generic WMI result rows onto the four record types. visit_wmi_fields hands each field's
 * property name and storage to read_field, which finds the property by a case-insensitive name and
 * copies the value when its type matches. A NULL value clears the field, while a missing property
 * or a mismatched type fails the row.
 */
#include "ports/wmi_records.h"

#include <algorithm>

namespace thudwick {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The four-iterator std::equal also requires equal lengths, so "Name" matches "NAME" but not
  // "Names"; only ASCII letters are folded.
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
  // NULL succeeds and leaves the field absent.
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

/// Every field of the record from the row; false at the first that cannot be read.
template <typename Record> bool read_fields(const WmiRow& row, Record& out) {
  bool ok = true;
  visit_wmi_fields(
      out, [&](std::string_view name, auto& field) { ok = ok && read_field(row, name, field); });
  return ok;
}

} // namespace

bool map_wmi_row(const WmiRow& row, WindowsDiskDrive& out) { return read_fields(row, out); }
bool map_wmi_row(const WmiRow& row, WindowsMonitorActive& out) { return read_fields(row, out); }
bool map_wmi_row(const WmiRow& row, WindowsNetworkAdapter& out) { return read_fields(row, out); }
bool map_wmi_row(const WmiRow& row, WindowsPnPDevice& out) { return read_fields(row, out); }

} // namespace thudwick
