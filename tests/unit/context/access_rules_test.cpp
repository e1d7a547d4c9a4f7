/*
 * Checks the rules that decide which built-in operations a page may call, with the settings
 * window's grants as the main subject. kExpectedGrants lists each facility and operation with its
 * count of resolved entries. The tests compare settings_window_access_rules(true) against it, call
 * allows for granted and refused operations, and vary the window label and page origin. A
 * hand-built AccessRules with denied entries and outside-origin grants is checked too. Further
 * tests cover label wildcards, parsing "facility.operation" names, the check made from a page URL,
 * and which link targets may be opened.
 */
#include "context/access_rules.h"
#include "context/settings_window_grants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace thudwick {
namespace {

using Key = std::pair<std::string, std::string>;

// The operations the settings window may call, with the number of resolved entries of each.
const std::map<Key, std::size_t> kExpectedGrants = [] {
  // Built once, during static initialisation, by an immediately invoked lambda.
  std::map<Key, std::size_t> grants;
  // Each operation in ops gets the same entry count; a second add for the same key would overwrite
  // the first.
  const auto add = [&](const char* facility, std::initializer_list<const char*> ops,
                       std::size_t entries = 1) {
    for (const char* op : ops)
      grants[{facility, op}] = entries;
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
              "host_version", "version"});
  add("dialog", {"ask", "confirm", "message", "save"});
  // open has two resolved entries, while the other dialog operations have one each.
  add("dialog", {"open"}, 2);
  // emit and listen have three entries each, and emit_to and unlisten have two each.
  add("event", {"emit", "listen"}, 3);
  add("event", {"emit_to", "unlisten"}, 2);
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add("menu", {"append",
               "create_default",
               "get",
               "insert",
               "is_checked",
               "is_enabled",
               "items",
               "new",
               "popup",
               "prepend",
               "remove",
               "remove_at",
               "set_accelerator",
               "set_as_app_menu",
               "set_as_help_menu_for_nsapp",
               "set_as_window_menu",
               "set_as_windows_menu_for_nsapp",
               "set_checked",
               "set_enabled",
               "set_icon",
               "set_text",
               "text"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
               "resolve_directory"});
  add("resources", {"close"});
  add("shell", {"open"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
               "set_visible"});
  add("webview",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  // Each of these 26 window queries has two entries; the four window actions below have one each.
  add("window",
      {"available_monitors",
       "current_monitor",
       "cursor_position",
       "get_all_windows",
       "inner_position",
       "inner_size",
       "internal_toggle_maximize",
       "is_always_on_top",
       "is_closable",
       "is_decorated",
       "is_enabled",
       "is_focused",
       "is_fullscreen",
       "is_maximizable",
       "is_maximized",
       "is_minimizable",
       "is_minimized",
       "is_resizable",
       "is_visible",
       "monitor_from_point",
       "outer_position",
       "outer_size",
       "primary_monitor",
       "scale_factor",
       "theme",
       "title"},
      2);
  add("window", {"close", "hide", "set_focus", "show"});
  return grants;
}();

// Fills in the settings page's usual call: window label "settings", web-view label "settings" and
// the program's own assets as origin.
bool settings_page_may_call(const AccessRules& rules, std::string_view facility,
                            std::string_view operation) {
  return rules.allows(
      BuiltinCall{facility, operation, "settings", "settings", PageOrigin::own_assets()});
}

TEST(AccessRules, ResolvedListIsTheGrantedOperations) {
  const AccessRules rules = settings_window_access_rules(true);
  std::map<Key, std::size_t> resolved;
  std::size_t entries = 0;
  // Every resolved entry must equal this: the window pattern "settings", no web-view patterns, a
  // default GrantOrigin and an empty last field.
  const ResolvedGrant expected{{"settings"}, {}, GrantOrigin{}, std::nullopt};
  for (const auto& [key, grants] : rules.resolved()) {
    resolved[key] = grants.size();
    entries += grants.size();
    for (const auto& grant : grants)
      EXPECT_EQ(grant, expected) << key.first << "." << key.second;
  }
  EXPECT_EQ(resolved, kExpectedGrants);
  // Worked from kExpectedGrants: 7+5+4+5+22+8+1+1+11+4+30 = 98 keys, and the entry counts add up
  // to 131, of which 56 are window entries (26*2 + 4).
  EXPECT_EQ(resolved.size(), 98u);
  EXPECT_EQ(entries, 131u);
  EXPECT_TRUE(rules.denied().empty());
}

TEST(AccessRules, SettingsPageMayCallEveryGrantedOperation) {
  const AccessRules rules = settings_window_access_rules(true);
  for (const auto& [key, count] : kExpectedGrants)
    EXPECT_TRUE(settings_page_may_call(rules, key.first, key.second))
        << key.first << "." << key.second;
}

TEST(AccessRules, OperationsOutsideTheGrantsAreRejected) {
  const AccessRules rules = settings_window_access_rules(true);
  // Besides ungranted operations, the list holds near-misses: case differences, a trailing space,
  // empty names and a program command, so both parts must match exactly.
  const Key rejected[] = {
      {"window", "set_title"},
      {"window", "set_size"},
      {"window", "set_resizable"},
      {"window", "set_always_on_top"},
      {"window", "center"},
      {"window", "create"},
      {"window", "destroy"},
      {"window", "maximize"},
      {"window", "minimize"},
      {"window", "start_dragging"},
      {"window", "unminimize"},
      {"webview", "create_webview"},
      {"app", "app_hide"},
      {"app", "app_show"},
      {"app", "default_window_icon"},
      {"app", "fetch_data_store_identifiers"},
      {"app", "remove_data_store"},
      {"app", "set_app_theme"},
      {"app", "set_dock_visibility"},
      {"shell", "execute"},
      {"shell", "kill"},
      {"shell", "spawn"},
      {"shell", "stdin_write"},
      {"fs", "read_file"}, // no such facility
      {"dialog", "Open"},  // names match exactly
      {"Dialog", "open"},
      {"window", "show "},
      {"", ""},
      {"get_settings", ""}, // a command of the program is not a built-in operation
  };
  for (const auto& [facility, operation] : rejected)
    EXPECT_FALSE(settings_page_may_call(rules, facility, operation))
        << facility << "." << operation;
}

TEST(AccessRules, OnlyTheProgramsOwnPagesInTheSettingsWindow) {
  const AccessRules rules = settings_window_access_rules(true);
  struct Caller {
    const char* window;
    PageOrigin origin;
  };
  // Refused callers: an outside origin, even one with an empty URL, and window labels that differ
  // from "settings" by name, by case, by a suffix or by being empty.
  const Caller refused[] = {
      {"settings", PageOrigin::external("https://example.com/settings.html")},
      {"settings", PageOrigin::external("")},
      {"main", PageOrigin::own_assets()},
      {"Settings", PageOrigin::own_assets()},
      {"settings2", PageOrigin::own_assets()},
      {"", PageOrigin::own_assets()},
  };
  for (const auto& caller : refused) {
    SCOPED_TRACE(caller.window);
    for (const Key& key : {Key{"event", "listen"}, Key{"dialog", "open"}, Key{"window", "show"}})
      EXPECT_FALSE(rules.allows(
          BuiltinCall{key.first, key.second, caller.window, "settings", caller.origin}))
          << key.first << "." << key.second;
  }
  // The web-view label plays no part: every entry's web-view pattern list is empty.
  EXPECT_TRUE(rules.allows(
      BuiltinCall{"event", "listen", "settings", "something-else", PageOrigin::own_assets()}));
}

// The check itself, on rules other than the program's: a matching denied entry wins, and an
// outside origin needs a grant whose address pattern matches.
TEST(AccessRules, DeniedEntriesAndOutsideOrigins) {
  // any_window matches every window label. remote needs the "viewer" window and an outside origin
  // matching its address pattern. by_webview has no window patterns and matches on web-view labels
  // only.
  const ResolvedGrant any_window{{"*"}, {}, GrantOrigin{}, std::nullopt};
  const ResolvedGrant remote{
      {"viewer"}, {}, GrantOrigin{PageOrigin::Kind::external, {"https://docs.example/*"}}, 7};
  const ResolvedGrant by_webview{{}, {"pane-?"}, GrantOrigin{}, std::nullopt};
  AccessRules::GrantList resolved{{{"window", "show"}, {any_window}},
                                  {{"window", "hide"}, {any_window}},
                                  {{"path", "join"}, {remote}},
                                  {{"path", "dirname"}, {by_webview}}};
  AccessRules::GrantList denied{
      {{"window", "hide"}, {ResolvedGrant{{"secret"}, {}, GrantOrigin{}, std::nullopt}}}};
  // Built with false as the third argument, and link_may_open at the end refuses even a
  // well-formed target.
  const AccessRules rules(resolved, denied, false);

  struct Case {
    const char* facility;
    const char* operation;
    const char* window;
    const char* webview;
    PageOrigin origin;
    bool allowed;
  };
  // The expected results: hide from "secret" is refused although any_window grants it, because the
  // denied entry wins. show from an outside page is refused, since any_window's default origin
  // fits only own assets. remote refuses own assets. "pane-?" takes exactly one character, so
  // pane-12 fails.
  const Case cases[] = {
      {"window", "show", "anything", "x", PageOrigin::own_assets(), true},
      {"window", "hide", "anything", "x", PageOrigin::own_assets(), true},
      {"window", "hide", "secret", "x", PageOrigin::own_assets(), false},
      {"window", "show", "anything", "x", PageOrigin::external("https://docs.example/a"), false},
      {"path", "join", "viewer", "x", PageOrigin::external("https://docs.example/a"), true},
      {"path", "join", "viewer", "x", PageOrigin::external("https://evil.example/a"), false},
      {"path", "join", "viewer", "x", PageOrigin::own_assets(), false},
      {"path", "join", "other", "x", PageOrigin::external("https://docs.example/a"), false},
      {"path", "dirname", "any", "pane-1", PageOrigin::own_assets(), true},
      {"path", "dirname", "any", "pane-12", PageOrigin::own_assets(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules.allows(BuiltinCall{c.facility, c.operation, c.window, c.webview, c.origin}),
              c.allowed)
        << c.facility << "." << c.operation << " from " << c.window << "/" << c.webview << " "
        << c.origin.url;
  }
  EXPECT_FALSE(rules.link_may_open("https://example.com")) << "link opening is off here";
}

TEST(AccessRules, LabelPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // "*" takes any run, the empty one included, and "?" takes exactly one character. For "a*b*c"
  // against "abcbc", the last star must take "cb", so the matcher cannot stop at the first "c".
  // The empty pattern matches only the empty text.
  const Case cases[] = {
      {"settings", "settings", true},
      {"settings", "settings2", false},
      {"settings", "setting", false},
      {"settings", "Settings", false},
      {"*", "", true},
      {"*", "anything", true},
      {"set*", "settings", true},
      {"*ings", "settings", true},
      {"s?ttings", "settings", true},
      {"s?ttings", "sttings", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b*c", "abcbc", true},
      {"", "", true},
      {"", "a", false},
      {"**", "x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_pattern_matches(c.pattern, c.text), c.matches)
        << "'" << c.pattern << "' against '" << c.text << "'";
}

TEST(AccessRules, BuiltinOperationNames) {
  struct Case {
    const char* name;
    const char* facility; // null: not a built-in operation's name
    const char* operation;
  };
  // A valid name has exactly one dot with non-empty text on each side; "a.b.c" has two dots and is
  // refused.
  const Case cases[] = {
      {"dialog.open", "dialog", "open"},
      {"event.listen", "event", "listen"},
      {"get_settings", nullptr, nullptr},
      {".open", nullptr, nullptr},
      {"dialog.", nullptr, nullptr},
      {"a.b.c", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_builtin_operation_name(c.name);
    if (c.facility == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->facility, c.facility);
      EXPECT_EQ(parsed->operation, c.operation);
    }
  }
}

TEST(AccessRules, BridgeQuestion) {
  const AccessRules rules = settings_window_access_rules(true);
  struct Case {
    const char* name;
    const char* window;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"event.listen", "settings", "thudwick://localhost/settings.html", true},
      {"dialog.open", "settings", "THUDWICK://localhost/settings.html", true},
      {"window.set_focus", "settings", "thudwick://localhost/settings.html", true},
      {"window.set_title", "settings", "thudwick://localhost/settings.html", false},
      {"shell.spawn", "settings", "thudwick://localhost/settings.html", false},
      {"event.listen", "settings", "https://localhost/settings.html", false},
      {"event.listen", "settings", "thudwickx://localhost/settings.html", false},
      {"event.listen", "settings", "data:text/html,thudwick:", false},
      {"event.listen", "other", "thudwick://localhost/settings.html", false},
      {"get_settings", "settings", "thudwick://localhost/settings.html", false},
      {"event.listen.x", "settings", "thudwick://localhost/settings.html", false},
  };
  for (const auto& c : cases) {
    const PageOrigin origin = page_origin_for_url(c.url, "thudwick");
    EXPECT_EQ(builtin_call_allowed(rules, c.name, c.window, origin), c.allowed)
        << c.name << " from " << c.window << " at " << c.url;
  }
  // An outside URL keeps its text in the origin, and with an empty scheme argument even
  // "thudwick:" counts as external.
  EXPECT_EQ(page_origin_for_url("https://example.com/", "thudwick").url, "https://example.com/");
  EXPECT_EQ(page_origin_for_url("thudwick:", "").kind, PageOrigin::Kind::external);
}

TEST(LinkOpening, TargetCheck) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:ab", true},
      {"tel:12", true},
      {"http://ab", true},
      {"https://ab", true},
      {"https://example.com/path?q=1", true},
      {"https://a.", true},  // a word character and then any character
      {"https://a b", true}, // a space is not a line break
      {"https://a\nb", false},
      {"https://a\r", false},
      {"https://a\xE2\x80\xA8", false}, // U+2028 line separator
      {"https://ab\nmore", true},       // the rest after two characters is not looked at
      {"mailto:a", false},
      {"https://a", false},
      {"tel:1", false},
      {"tel:+4912345", false}, // "+" is not a word character
      {"https:///ab", false},
      {"https://-ab", false},
      {"https://_a", true},
      {"HTTPS://ab", false},
      {"Mailto:ab", false},
      {"ftp://ab", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:ab", false},
      {" https://ab", false},
      {"", false},
      {"https://", false},
      {"https://\xE6\x97\xA5\xE6\x9C\xAC", true}, // letters of other scripts are word characters
      {"https://\xD9\xA3\xD9\xA3", true},         // so are digits of other scripts
      {"https://\xC3\xA9t\xC3\xA9", true},
      {"https://\xCC\x81x", false}, // a combining mark is not a letter
      {"https://\xC3", false},      // not UTF-8
      {"https://ab\xFF", false},
  };
  // link_target_allowed and the settings rules, built with true, must agree on every target.
  const AccessRules rules = settings_window_access_rules(true);
  for (const auto& c : cases) {
    EXPECT_EQ(link_target_allowed(c.target), c.allowed) << c.target;
    EXPECT_EQ(rules.link_may_open(c.target), c.allowed) << c.target;
  }
}

} // namespace
} // namespace thudwick
