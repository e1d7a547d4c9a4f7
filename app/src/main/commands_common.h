#pragma once
// What a command gives back to the page, and the steps the command bodies share.

#include "context/app_handle.h"
#include "settings/settings.h"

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

/// Sends "settings-changed" with a copy taken inside the settings lock; a failed send is
/// dropped by the handle.
void emit_settings_changed(AppHandle& app, const Settings& copy);

} // namespace thudwick
