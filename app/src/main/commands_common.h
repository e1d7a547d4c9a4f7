#pragma once
// What a command gives back to the page, and the steps the command bodies share.

#include "context/app_handle.h"
#include "main/app_state.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

#include <mutex>
#include <string>
#include <utility>

namespace thudwick {

/// Resolve the page's call with compact JSON, or reject it with a text.
struct CommandReply {
  bool ok = true;
  /// ok: the compact JSON of the resolve value ("null" for a command without a result);
  /// otherwise the rejection text, which the page receives as a JSON string.
  std::string text = "null";

  static CommandReply null() { return {}; }
  static CommandReply json(std::string compact) { return {true, std::move(compact)}; }
  static CommandReply error(std::string message) { return {false, std::move(message)}; }

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

/// Posts `Start` with the record's detection mode, sensitivity and cooldown; a failed post is
/// dropped.
void post_detector_start(const AppState& state, const Settings& record);

/// Posts `Start` when the record is enabled, else `Stop`.
void post_detector_start_or_stop(const AppState& state, const Settings& record);

/// The steps every change of the stored settings shares: lock, `change`, save, `while_locked`
/// (what must still happen before anyone else sees the record), copy, unlock. Returns the copy
/// for the steps that follow the unlock.
///
/// A save that fails says nothing, on purpose: the change holds for this run all the same, the
/// page and the tray show it, and the next change that saves writes the whole record again. A
/// full disk or a read-only home is no reason to refuse a knob the user just turned.
template <typename Change, typename WhileLocked>
Settings change_and_save(AppState& state, Change&& change, WhileLocked&& while_locked) {
  std::lock_guard lock(state.shared_settings->mutex);
  Settings& settings = state.shared_settings->settings;
  std::forward<Change>(change)(settings);
  save_settings_file(state.config_dir, settings);
  std::forward<WhileLocked>(while_locked)(std::as_const(settings));
  return settings;
}

template <typename Change> Settings change_and_save(AppState& state, Change&& change) {
  return change_and_save(state, std::forward<Change>(change), [](const Settings&) {});
}

/// Sends "settings-changed" with a copy taken inside the settings lock; a failed send is
/// dropped by the handle.
void emit_settings_changed(AppHandle& app, const Settings& copy);

} // namespace thudwick
