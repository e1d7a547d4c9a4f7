#include "main/commands_common.h"

#include "settings/settings_json.h"

namespace thudwick {

void emit_settings_changed(AppHandle& app, const Settings& copy) {
  app.emit_event("settings-changed", serialize_settings(copy));
}

} // namespace thudwick
