#include "context/settings_window_grants.h"

#include <array>

namespace thudwick {

namespace {

/// One granted operation and how many equal entries its grant resolved to (an operation that
/// several default sets name is listed once per set).
struct Granted {
  const char* facility;
  const char* operation;
  int entries;
};

// The union of the default sets of the core facilities, of the dialog facility and of the
// link-opening facility (open alone), plus close, hide, set_focus and show of the window
// facility. Everything else of the shell's catalogue stays ungranted: above all the window
// setters, window and web-view creation, and the process operations of the link-opening
// facility.
constexpr std::array kGranted = {
    Granted{"app", "bundle_type", 1},
    Granted{"app", "identifier", 1},
    Granted{"app", "name", 1},
    Granted{"app", "register_listener", 1},
    Granted{"app", "remove_listener", 1},
    Granted{"app", "host_version", 1},
    Granted{"app", "version", 1},

    Granted{"dialog", "ask", 1},
    Granted{"dialog", "confirm", 1},
    Granted{"dialog", "message", 1},
    Granted{"dialog", "open", 2},
    Granted{"dialog", "save", 1},

    Granted{"event", "emit", 3},
    Granted{"event", "emit_to", 2},
    Granted{"event", "listen", 3},
    Granted{"event", "unlisten", 2},

    Granted{"image", "from_bytes", 1},
    Granted{"image", "from_path", 1},
    Granted{"image", "new", 1},
    Granted{"image", "rgba", 1},
    Granted{"image", "size", 1},

    Granted{"menu", "append", 1},
    Granted{"menu", "create_default", 1},
    Granted{"menu", "get", 1},
    Granted{"menu", "insert", 1},
    Granted{"menu", "is_checked", 1},
    Granted{"menu", "is_enabled", 1},
    Granted{"menu", "items", 1},
    Granted{"menu", "new", 1},
    Granted{"menu", "popup", 1},
    Granted{"menu", "prepend", 1},
    Granted{"menu", "remove", 1},
    Granted{"menu", "remove_at", 1},
    Granted{"menu", "set_accelerator", 1},
    Granted{"menu", "set_as_app_menu", 1},
    Granted{"menu", "set_as_help_menu_for_nsapp", 1},
    Granted{"menu", "set_as_window_menu", 1},
    Granted{"menu", "set_as_windows_menu_for_nsapp", 1},
    Granted{"menu", "set_checked", 1},
    Granted{"menu", "set_enabled", 1},
    Granted{"menu", "set_icon", 1},
    Granted{"menu", "set_text", 1},
    Granted{"menu", "text", 1},

    Granted{"path", "basename", 1},
    Granted{"path", "dirname", 1},
    Granted{"path", "extname", 1},
    Granted{"path", "is_absolute", 1},
    Granted{"path", "join", 1},
    Granted{"path", "normalize", 1},
    Granted{"path", "resolve", 1},
    Granted{"path", "resolve_directory", 1},

    Granted{"resources", "close", 1},

    Granted{"shell", "open", 1},

    Granted{"tray", "get_by_id", 1},
    Granted{"tray", "new", 1},
    Granted{"tray", "remove_by_id", 1},
    Granted{"tray", "set_icon", 1},
    Granted{"tray", "set_icon_as_template", 1},
    Granted{"tray", "set_menu", 1},
    Granted{"tray", "set_show_menu_on_left_click", 1},
    Granted{"tray", "set_temp_dir_path", 1},
    Granted{"tray", "set_title", 1},
    Granted{"tray", "set_tooltip", 1},
    Granted{"tray", "set_visible", 1},

    Granted{"webview", "get_all_webviews", 1},
    Granted{"webview", "internal_toggle_devtools", 1},
    Granted{"webview", "webview_position", 1},
    Granted{"webview", "webview_size", 1},

    // The window facility's default set, granted by it and by the explicit window list.
    Granted{"window", "available_monitors", 2},
    Granted{"window", "current_monitor", 2},
    Granted{"window", "cursor_position", 2},
    Granted{"window", "get_all_windows", 2},
    Granted{"window", "inner_position", 2},
    Granted{"window", "inner_size", 2},
    Granted{"window", "internal_toggle_maximize", 2},
    Granted{"window", "is_always_on_top", 2},
    Granted{"window", "is_closable", 2},
    Granted{"window", "is_decorated", 2},
    Granted{"window", "is_enabled", 2},
    Granted{"window", "is_focused", 2},
    Granted{"window", "is_fullscreen", 2},
    Granted{"window", "is_maximizable", 2},
    Granted{"window", "is_maximized", 2},
    Granted{"window", "is_minimizable", 2},
    Granted{"window", "is_minimized", 2},
    Granted{"window", "is_resizable", 2},
    Granted{"window", "is_visible", 2},
    Granted{"window", "monitor_from_point", 2},
    Granted{"window", "outer_position", 2},
    Granted{"window", "outer_size", 2},
    Granted{"window", "primary_monitor", 2},
    Granted{"window", "scale_factor", 2},
    Granted{"window", "theme", 2},
    Granted{"window", "title", 2},
    // Named on their own, outside the default set.
    Granted{"window", "close", 1},
    Granted{"window", "hide", 1},
    Granted{"window", "set_focus", 1},
    Granted{"window", "show", 1},
};

} // namespace

AccessRules settings_window_access_rules(bool link_open_enabled) {
  AccessRules::GrantList resolved;
  const ResolvedGrant grant{{kSettingsWindowLabel}, {}, GrantOrigin{}, std::nullopt};
  for (const auto& granted : kGranted) {
    auto& entries = resolved[{granted.facility, granted.operation}];
    entries.assign(static_cast<std::size_t>(granted.entries), grant);
  }
  return AccessRules(std::move(resolved), {}, link_open_enabled);
}

} // namespace thudwick
