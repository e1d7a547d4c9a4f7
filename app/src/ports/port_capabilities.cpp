/*
 * Turns a port snapshot into the capability list and writes that list as compact JSON.
 * build_port_capabilities walks kAllPortKinds and reads each kind's state once: supported means
 * any state but Unknown, and connected means Connected. port_capabilities takes a fresh snapshot
 * first. The serializers write the fields in a fixed order and escape only the label.
 */
#include "ports/port_capabilities.h"

namespace thudwick {

namespace {

void append_json_string(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

} // namespace

const char* port_kind_label(PortKind kind) {
  for (const PortKindRow& row : kPortKinds)
    if (row.kind == kind)
      return row.label.data(); // a string literal, so NUL-terminated
  // A kind without a row gets an empty label, never a null pointer.
  return "";
}

std::vector<PortCapability> build_port_capabilities(const PortSnapshot& snapshot) {
  std::vector<PortCapability> capabilities;
  // One entry per kind, so the vector never grows past this.
  capabilities.reserve(std::size(kAllPortKinds));
  for (PortKind kind : kAllPortKinds) {
    const PortState state = snapshot[kind];
    capabilities.push_back(
        {kind, port_kind_label(kind), state != PortState::Unknown, state == PortState::Connected});
  }
  return capabilities;
}

std::vector<PortCapability> port_capabilities(const PortSources& sources) {
  return build_port_capabilities(take_port_snapshot(sources));
}

std::string serialize_port_capability(const PortCapability& capability) {
  std::string out = "{\"kind\":\"";
  out.append(port_kind_name(capability.kind)); // plain ASCII names: no escaping
  out.append("\",\"label\":");
  append_json_string(out, capability.label);
  out.append(",\"supported\":");
  out.append(capability.supported ? "true" : "false");
  out.append(",\"connected\":");
  out.append(capability.connected ? "true" : "false");
  out.push_back('}');
  return out;
}

std::string serialize_port_capabilities(const std::vector<PortCapability>& capabilities) {
  std::string out = "[";
  // A comma goes before every entry but the first; an empty list gives "[]".
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0)
      out.push_back(',');
    out.append(serialize_port_capability(capabilities[i]));
  }
  out.push_back(']');
  return out;
}

} // namespace thudwick
