#pragma once
// A WMI-style query client: connect to a namespace, run a WQL query, get rows of named,
// typed, nullable properties. The port snapshot asks four fixed questions of it (the disk
// drives, the active monitors, the network adapters, the Plug and Play devices); a backend
// answers those it can and fails the rest, as WMI fails a query it cannot run.
//
// A connection is used by one reading and released with it; clients work on any thread and
// keep nothing between connections.
//
// A backend fills in both operations; neither has a default. Either may fail (a null
// connection, no rows), and the snapshot then reads that question's port kinds as unknown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace thudwick {

/// One property value; std::monostate is a NULL property.
using WmiValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

struct WmiProperty {
  std::string name;
  WmiValue value;

  friend bool operator==(const WmiProperty&, const WmiProperty&) = default;
};

/// One object of a result set: its properties in the order the query selected them.
using WmiRow = std::vector<WmiProperty>;

class WmiConnection {
public:
  virtual ~WmiConnection() = default;
  /// The rows in the order the service returns them, or nothing when the query fails.
  virtual std::optional<std::vector<WmiRow>> query(std::string_view wql) = 0;
};

class WmiClient {
public:
  virtual ~WmiClient() = default;
  /// A connection to a namespace such as "ROOT\CIMV2", or null when it cannot be made.
  virtual std::unique_ptr<WmiConnection> connect(std::string_view namespace_path) = 0;
};

} // namespace thudwick
