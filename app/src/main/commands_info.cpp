#include "main/commands_info.h"

#include <nlohmann/json.hpp>

#include <string>

namespace thudwick::commands {

CommandReply get_slap_count(AppState& state) {
  return CommandReply::json(std::to_string(state.slap_counter->get()));
}

CommandReply reset_slap_count(AppState& state, AppHandle& app) {
  state.slap_counter->reset();
  app.emit("slap-count-changed", nlohmann::json(std::uint64_t{0}));
  return CommandReply::null();
}

namespace {

std::vector<PortCapability> read_ports(const MachineSources& machine) {
  return machine.ports ? port_capabilities(*machine.ports) : port_capabilities();
}

} // namespace

CommandReply get_port_capabilities(const MachineSources& machine) {
  return CommandReply::json("{\"ports\":" + serialize_port_capabilities(read_ports(machine)) + "}");
}

CommandReply create_bundle() {
  return CommandReply::error("Custom bundle creation has been replaced by sound packs");
}

CommandReply delete_bundle() {
  return CommandReply::error("Bundled sound packs cannot be deleted");
}

CommandReply rename_bundle() {
  return CommandReply::error("Bundled sound packs cannot be renamed");
}

} // namespace thudwick::commands
