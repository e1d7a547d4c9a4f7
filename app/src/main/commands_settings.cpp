#include "main/commands_settings.h"

#include "main/commands_sound_mode.h"
#include "main/voice_menu.h"
#include "platform/shell.h"
#include "settings/settings_file.h"
#include "settings/settings_json.h"
#include "sound/sound_mode.h"

#include <fmt/format.h>

#include <mutex>

namespace thudwick::commands {

namespace {

// The page's cooldown slider clamps to a narrower range than the stored record keeps: a value
// set here stands until the next save of the whole record brings it into the record's range.
// Both ranges are kept apart on purpose; stored files and the page rely on each.
constexpr std::uint64_t kSetCooldownMinMs = 100;
constexpr std::uint64_t kSetCooldownMaxMs = 2000;

/// The rejection of a change after which "settings.json" would be larger than the program
/// stores, worded as the readers word a value they cannot take.
std::string too_large(std::string_view command, std::string_view key, std::size_t bytes) {
  return shell_text::invalid_args(
      command, key,
      fmt::format("invalid length {}, expected at most {} bytes of settings.json", bytes,
                  kMaxStoredSettingsBytes));
}

/// The sounds check of normalisation. A folder name holding a NUL names no folder (the system
/// would read the name only up to the NUL, which is another folder), so it has no sounds, like a
/// folder that does not exist.
void ensure_sounds(Settings& settings, const SoundManager& sound_manager) {
  const SoundMode effective = effective_sound_mode(settings);
  if (effective.is_custom() && effective.custom_path.find('\0') != std::string::npos) {
    settings.soundMode = SoundMode::sexy();
    settings.customSoundPath.reset();
    return;
  }
  ensure_sound_mode_has_sounds(settings, sound_manager);
}

} // namespace

CommandReply get_settings(AppState& state) {
  Settings copy = [&] {
    std::lock_guard lock(state.shared_settings->mutex);
    return state.shared_settings->settings;
  }();
  return CommandReply::json(serialize_settings(copy));
}

CommandReply save_settings(AppState& state, AppHandle& app, Settings new_settings) {
  // The record is brought into range before it takes the stored one's place, so that one whose
  // file would be larger than the program stores is refused whole: stored, the next start
  // would refuse the file and begin from the defaults.
  SoundMode effective;
  std::optional<Settings> copy;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(state.shared_settings->mutex);
    new_settings.normalize();
    normalize_port_rules(new_settings.portRules);
    ensure_sounds(new_settings, *state.sound_manager);
    bytes = settings_file_size(new_settings);
    if (bytes <= kMaxStoredSettingsBytes) {
      Settings& settings = state.shared_settings->settings;
      settings = std::move(new_settings);
      effective = effective_sound_mode(settings);
      save_settings_file(state.config_dir, settings);
      copy = settings;
    }
  }
  if (!copy)
    return CommandReply::error(too_large("save_settings", "newSettings", bytes));
  state.sound_manager->set_mode(std::move(effective));
  post_detector_start_or_stop(state, *copy);
  sync_voice_items(state.voice_items, copy->soundMode);
  emit_settings_changed(app, *copy);
  return CommandReply::null();
}

// Only the sounds check runs here, not the whole record's rules as the tray's toggle does, and
// the tray item's text is left as it is: it may read "Pause" while detection is off until the
// next toggle from the tray, which writes the text that matches. The tray item belongs to the
// tray; the page shows the state itself.
CommandReply toggle_enabled(AppState& state, AppHandle& app) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.enabled = !settings.enabled;
    ensure_sounds(settings, *state.sound_manager);
  });
  post_detector_start_or_stop(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::json(copy.enabled ? "true" : "false");
}

CommandReply set_sensitivity(AppState& state, AppHandle& app, float value) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    // Unlike the field rules, a value above the range is the bound, not the default: the
    // page sent it on purpose.
    settings.sensitivity = value > kSensitivityMax   ? kSensitivityMax
                           : value < kSensitivityMin ? kSensitivityMin
                                                     : value;
  });
  if (copy.enabled)
    post_detector_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_cooldown(AppState& state, AppHandle& app, std::uint64_t value) {
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.cooldownMs = value < kSetCooldownMinMs   ? kSetCooldownMinMs
                          : value > kSetCooldownMaxMs ? kSetCooldownMaxMs
                                                      : value;
  });
  if (copy.enabled)
    post_detector_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_volume(AppState& state, AppHandle& app, float value) {
  // No worker is told: playback loudness does not follow the stored volume.
  const Settings copy = change_and_save(state, [&](Settings& settings) {
    settings.volume = value < kVolumeMin ? kVolumeMin : value > kVolumeMax ? kVolumeMax : value;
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
    post_detector_start(state, copy);
  emit_settings_changed(app, copy);
  return CommandReply::null();
}

CommandReply set_sound_mode(AppState& state, AppHandle& app, const std::string& mode,
                            std::optional<std::string> custom_path) {
  Result<SoundMode> parsed = parse_sound_mode(mode, custom_path);
  if (!parsed)
    return CommandReply::error(std::move(parsed).error());
  // A folder name that would make "settings.json" larger than the program stores is refused
  // before the sound thread hears of it. Without one, the mode alone changes the file by a few
  // bytes, which the room below the reader's limit takes.
  if (custom_path) {
    const std::size_t bytes = [&] {
      std::lock_guard lock(state.shared_settings->mutex);
      Settings changed = state.shared_settings->settings;
      changed.soundMode = parsed.value();
      changed.customSoundPath = custom_path;
      return settings_file_size(changed);
    }();
    if (bytes > kMaxStoredSettingsBytes)
      return CommandReply::error(too_large("set_sound_mode", "customPath", bytes));
  }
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
