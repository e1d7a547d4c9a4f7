#pragma once
// The tray: its menu tree, its icon, and the two handlers that answer a click on the icon and
// a chosen menu item. Everything here runs on the UI thread.

#include "main/app_state.h"
#include "platform/shell.h"
#include "settings/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// The built items of the menu, before the menu itself exists. The voice items go to the
/// application state (`voice_items`), the one place that keeps them; the menu handler keeps
/// only the toggle item.
struct TrayItems {
  TrayMenuItemHandle toggle;
  VoiceItemHandles voices;
  TrayMenuItemHandle test;
  TrayMenuItemHandle settings;
  TrayMenuItemHandle quit;
  TrayMenuHandle voice_submenu;
};

/// The toggle item's text for an `enabled` value: "Pause" or "Resume".
const char* toggle_text(bool enabled);

/// Builds the toggle, "test", "settings" and "quit" items, the seven voice items checked after
/// `record`, and the voice submenu. An error names what could not be built.
Result<TrayItems> build_tray_items(TrayFacility& tray, const Settings& record);

/// The main menu: toggle, separator, voice submenu, test, settings, separator, quit.
Result<TrayMenuHandle> build_tray_menu(TrayFacility& tray, const TrayItems& items);

/// Decodes the tray's PNG to 32 x 32 RGBA; stops the program with "failed to load tray icon"
/// when it cannot be decoded.
RgbaImage load_tray_icon(const ShellHandle& app, const std::string& png);

/// The icon with the main menu (never opened by the left button), the tooltip "Thudwick" and
/// both handlers.
Result<void> build_tray_icon(ShellHandle& app, TrayMenuHandle menu, RgbaImage image,
                             TrayMenuItemHandle toggle);

/// A left click on the icon shows the settings window; every other icon event is ignored.
void handle_tray_icon_event(ShellHandle& app, const TrayIconEvent& event);

/// Runs the action of the chosen item: "toggle", a voice item, "test", "settings" or "quit";
/// any other id does nothing. `toggle` is the toggle item, whose text the "toggle" writes; a
/// voice item marks the voice items the application state holds.
void handle_tray_menu_event(ShellHandle& app, const TrayMenuItemHandle& toggle,
                            std::string_view id);

} // namespace thudwick
