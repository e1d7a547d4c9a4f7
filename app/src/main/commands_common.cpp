#include "main/commands_common.h"

#include "settings/settings_json.h"

namespace thudwick {

void post_detector_start(const AppState& state, const Settings& record) {
  state.detector_tx.post(
      DetectorCommand::start(record.detectionMode, record.sensitivity, record.cooldownMs));
}

void post_detector_start_or_stop(const AppState& state, const Settings& record) {
  if (record.enabled)
    post_detector_start(state, record);
  else
    state.detector_tx.post(DetectorCommand::stop());
}

void emit_settings_changed(AppHandle& app, const Settings& copy) {
  app.emit_event("settings-changed", serialize_settings(copy));
}

} // namespace thudwick
