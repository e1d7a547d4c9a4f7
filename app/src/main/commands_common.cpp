#include "main/commands_common.h"

#include "settings/settings_json.h"

#include <nlohmann/json.hpp>

namespace thudwick {

void emit_settings_changed(AppHandle& app, const Settings& copy) {
  // The handle carries a parsed value; parsing the compact form keeps its exact numbers, since
  // every float it writes reads back as the same double text.
  auto payload = nlohmann::json::parse(serialize_settings(copy), nullptr, false);
  // Only text that is not UTF-8 could fail here; such an event is dropped like a failed send.
  if (!payload.is_discarded())
    app.emit("settings-changed", payload);
}

} // namespace thudwick
