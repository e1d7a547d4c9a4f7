#pragma once
// The port kinds as the capability and diagnostics commands report them: a fresh snapshot
// taken on the calling thread, one entry per kind with a fixed label.

#include "ports/port_snapshot.h"

#include <string>
#include <vector>

namespace thudwick {

struct PortCapability {
  PortKind kind = PortKind::charging;
  std::string label;
  bool supported = false; // the kind's state was read
  bool connected = false;

  friend bool operator==(const PortCapability&, const PortCapability&) = default;
};

/// The fixed label of a kind, such as "Charging / power".
const char* port_kind_label(PortKind kind);

/// Five entries in PortKind order from a fresh snapshot of the sources. Never fails.
std::vector<PortCapability> port_capabilities(const PortSources& sources);

std::vector<PortCapability> build_port_capabilities(const PortSnapshot& snapshot);

/// Compact JSON: {"kind":"charging","label":"Charging / power","supported":true,"connected":false}
std::string serialize_port_capability(const PortCapability& capability);
/// The list as a compact JSON array of those objects.
std::string serialize_port_capabilities(const std::vector<PortCapability>& capabilities);

} // namespace thudwick
