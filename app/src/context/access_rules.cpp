#include "context/access_rules.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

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

bool origin_admits(const GrantOrigin& grant, const PageOrigin& page) {
  if (grant.kind != page.kind)
    return false;
  if (grant.kind == PageOrigin::Kind::OwnAssets)
    return true;
  for (const auto& pattern : grant.url_patterns) {
    if (label_pattern_matches(pattern, page.url))
      return true;
  }
  return false;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (label_pattern_matches(pattern, text))
      return true;
  }
  return false;
}

bool grant_matches(const ResolvedGrant& grant, const BuiltinCall& call) {
  if (!origin_admits(grant.origin, call.origin))
    return false;
  return any_matches(grant.window_patterns, call.window_label) ||
         any_matches(grant.webview_patterns, call.webview_label);
}

bool list_matches(const AccessRules::GrantList& list, const BuiltinCall& call) {
  const auto found =
      list.find(AccessRules::OperationKey{std::string(call.facility), std::string(call.operation)});
  if (found == list.end())
    return false;
  for (const auto& grant : found->second) {
    if (grant_matches(grant, call))
      return true;
  }
  return false;
}

/// glibc's built-in C.UTF-8 classifies letters of every script as alphabetic, and puts the
/// digits of scripts other than Latin into the alphabetic class too, so "alnum" covers letters
/// and digits of every script. The locale object is made once and never freed.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

bool is_word_character(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const locale_t locale = unicode_ctype();
  if (locale == static_cast<locale_t>(0))
    return false;
  return iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029';
}

} // namespace

std::optional<BuiltinOperationName> parse_builtin_operation_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
      name.find('.', dot + 1) != std::string_view::npos)
    return std::nullopt;
  return BuiltinOperationName{name.substr(0, dot), name.substr(dot + 1)};
}

bool label_pattern_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice, no recursion on hostile input.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool link_target_allowed(std::string_view target) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://",
                                                                "https://"};
  for (const auto prefix : kPrefixes) {
    if (!target.starts_with(prefix))
      continue;
    // One word character, then at least one character other than a line break; whatever
    // follows does not matter.
    const std::string_view rest = target.substr(prefix.size());
    const auto first = decode_utf8(rest);
    if (!first.code || !is_word_character(*first.code))
      return false;
    const auto second = decode_utf8(rest.substr(first.length));
    if (!second.code || is_line_break(*second.code))
      return false;
    return is_valid_utf8(rest.substr(first.length + second.length));
  }
  return false;
}

bool AccessRules::allows(const BuiltinCall& call) const {
  if (list_matches(denied_, call))
    return false;
  return list_matches(resolved_, call);
}

bool builtin_call_allowed(const AccessRules& rules, std::string_view operation_name,
                          std::string_view window_label, const PageOrigin& origin) {
  const auto name = parse_builtin_operation_name(operation_name);
  if (!name)
    return false;
  return rules.allows(
      BuiltinCall{name->facility, name->operation, window_label, window_label, origin});
}

PageOrigin page_origin_for_url(std::string_view url, std::string_view own_scheme) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const bool own = !own_scheme.empty() && url.size() > own_scheme.size() &&
                   url[own_scheme.size()] == ':' &&
                   std::equal(own_scheme.begin(), own_scheme.end(), url.begin(),
                              [&](char a, char b) { return lower(a) == lower(b); });
  return own ? PageOrigin::own_assets() : PageOrigin::external(std::string(url));
}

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
