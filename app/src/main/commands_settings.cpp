#include "main/commands_settings.h"

#include "main/commands_sound_mode.h"
#include "main/voice_menu.h"
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "sound/sound_mode.h"

#include <mutex>

namespace thudwick::commands {

namespace {

void post_start(const AppState& state, const Settings& copy) {
  state.detector_tx.post(
      DetectorCommand::start(copy.detectionMode, copy.sensitivity, copy.cooldownMs));
}

void post_start_or_stop(const AppState& state, const Settings& copy) {
  if (copy.enabled)
    post_start(state, copy);
  else
    state.detector_tx.post(DetectorCommand::stop());
}

/// Lock, change, save, copy, unlock: the shape every single-value command shares. Returns the
/// copy for the steps that follow the unlock.
template <typename Change> Settings change_and_save(AppState& state, Change&& change) {
  std::lock_guard lock(state.shared_settings->mutex);
  Settings& settings = state.shared_settings->settings;
  change(settings);
  save_settings_file(state.config_dir, settings);
  return clone_settings(settings);
}

} // namespace

CommandReply get_settings(AppState& state) {
  Settings copy = [&] {
    std::lock_guard lock(state.shared_settings->mutex);
    return clone_settings(state.shared_settings->settings);
  }();
  return CommandReply::json(serialize_settings(copy));
}

CommandReply save_settings(AppState& state, AppHandle& app, Settings new_settings) {
  SoundMode effective;
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings = std::move(new_settings);
    settings.normalize();
    normalize_port_rules(settings.portRules);
    ensure_sound_mode_has_sounds(settings, *state.sound_manager);
    effective = effective_sound_mode(settings);
  });
  state.sound_manager->set_mode(std::move(effective));
  post_start_or_stop(state, copy);
  sync_voice_items(state.voice_items, copy.soundMode);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply toggle_enabled(AppState& state, AppHandle& app) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.enabled = !settings.enabled;
    ensure_sound_mode_has_sounds(settings, *state.sound_manager);
  });
  post_start_or_stop(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::json(copy.enabled ? "true" : "false");
}

CommandReply set_sensitivity(AppState& state, AppHandle& app, float value) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.sensitivity = value > 0.5F ? 0.5F : value < 0.01F ? 0.01F : value;
  });
  if (copy.enabled)
    post_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_cooldown(AppState& state, AppHandle& app, std::uint64_t value) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.cooldownMs = value < 100 ? 100 : value > 2000 ? 2000 : value;
  });
  if (copy.enabled)
    post_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_volume(AppState& state, AppHandle& app, float value) {
  // No worker is told: playback loudness does not follow the stored volume.
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.volume = value < 0.0F ? 0.0F : value > 1.0F ? 1.0F : value;
  });
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_detection_mode(AppState& state, AppHandle& app, const std::string& mode) {
  const std::optional<DetectionMode> parsed = find_detection_mode(mode);
  if (!parsed)
    return CommandReply::error("Invalid detection mode: " + mode);
  const Settings copy =
      change_and_save(state, [&](Settings& settings) { settings.detectionMode = *parsed; });
  if (copy.enabled)
    post_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_sound_mode(AppState& state, AppHandle& app, const std::string& mode,
                            std::optional<std::string> custom_path) {
  Result<SoundMode> parsed = parse_sound_mode(mode, custom_path);
  if (!parsed)
    return CommandReply::error(std::move(parsed).error());
  // The sound thread hears of the mode before it is stored; no has-sounds check here.
  state.sound_manager->set_mode(parsed.value());
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.soundMode = std::move(parsed).value();
    settings.customSoundPath = std::move(custom_path);
  });
  sync_voice_items(state.voice_items, copy.soundMode);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

} // namespace thudwick::commands
