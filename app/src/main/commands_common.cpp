#include "main/commands_common.h"

#include "settings/settings_json.h"

#include <nlohmann/json.hpp>

namespace thudwick {

void emit_settings_changed(AppHandle& app, const Settings& copy) {
  // The handle carries a parsed value; parsing the compact form keeps its exact numbers, since
  // every float it writes reads back as the same double text.
  app.emit("settings-changed", nlohmann::json::parse(serialize_settings(copy)));
}

} // namespace thudwick
