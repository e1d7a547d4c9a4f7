#pragma once
// Reading the port snapshot's four WMI classes (platform/wmi_classes.h) from result rows.
//
// A field is read from the row's property of the same name, compared without regard to case;
// NULL gives an absent field. A missing property or a value of another type fails the row,
// and a failed row fails the whole reading.

#include "platform/wmi.h"
#include "platform/wmi_classes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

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
