#include "main/commands_info.h"

#include "detect/accelerometer_detector.h"
#include "settings/settings_json.h"

#include <string>

namespace thudwick {

MachineSources MachineSources::from_platform(const Platform& platform) {
  return MachineSources{platform.accelerometers(),
                        std::make_shared<const PortSources>(PortSources::from_platform(platform))};
}

} // namespace thudwick

namespace thudwick::commands {

CommandReply get_slap_count(AppState& state) {
  return CommandReply::json(std::to_string(state.slap_counter->get()));
}

CommandReply reset_slap_count(AppState& state, AppHandle& app) {
  state.slap_counter->reset();
  app.emit_event("slap-count-changed", "0");
  return CommandReply::null();
}

namespace {

bool probe_accelerometer(const MachineSources& machine) {
  return machine.accelerometers && accelerometer_available(*machine.accelerometers);
}

std::vector<PortCapability> read_ports(const MachineSources& machine) {
  return port_capabilities(machine.ports ? *machine.ports : PortSources{});
}

} // namespace

CommandReply get_detector_capabilities(const MachineSources& machine) {
  const bool available = probe_accelerometer(machine);
  return CommandReply::json(std::string("{\"accelerometerAvailable\":") +
                            (available ? "true" : "false") + "}");
}

CommandReply get_runtime_diagnostics(const MachineSources& machine) {
  const bool available = probe_accelerometer(machine);
  const std::string ports = serialize_port_capabilities(read_ports(machine));
  return CommandReply::json("{\"platform\":" + quote_json_string(kPlatformName) +
                            ",\"portMonitorMode\":" + quote_json_string(kPortMonitorMode) +
                            ",\"accelerometerAvailable\":" + (available ? "true" : "false") +
                            ",\"ports\":" + ports + "}");
}

CommandReply get_port_capabilities(const MachineSources& machine) {
  return CommandReply::json("{\"ports\":" + serialize_port_capabilities(read_ports(machine)) + "}");
}

} // namespace thudwick::commands
