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
