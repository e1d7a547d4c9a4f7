#pragma once
// The commands that read and change the settings record. Each one locks the shared record,
// changes it, saves it and copies it inside the lock, and only after the unlock tells the
// worker threads, touches the tray's voice items and sends "settings-changed".

#include "context/app_handle.h"
#include "main/app_state.h"
#include "main/commands_common.h"

#include <cstdint>
#include <optional>
#include <string>

namespace thudwick::commands {

CommandReply get_settings(AppState& state);
/// Replaces the whole record, normalises it and tells both worker threads.
CommandReply save_settings(AppState& state, AppHandle& app, Settings new_settings);
/// Replies the new `enabled`.
CommandReply toggle_enabled(AppState& state, AppHandle& app);
/// Clamped to 0.01..0.5.
CommandReply set_sensitivity(AppState& state, AppHandle& app, float value);
/// Clamped to 100..2000 ms.
CommandReply set_cooldown(AppState& state, AppHandle& app, std::uint64_t value);
/// Clamped to 0..1.
CommandReply set_volume(AppState& state, AppHandle& app, float value);
/// "accelerometer" or "microphone", exactly.
CommandReply set_detection_mode(AppState& state, AppHandle& app, const std::string& mode);
CommandReply set_sound_mode(AppState& state, AppHandle& app, const std::string& mode,
                            std::optional<std::string> custom_path);

} // namespace thudwick::commands
