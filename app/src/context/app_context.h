#pragma once
// The program's fixed identity and configuration, built once at start-up and then only read:
// names and version, the window icon, the stored web front end, the access rules of the shell's
// built-in page operations and the page-side script modules. Everything here is fixed when the
// program is built; nothing is read from disk or the environment.

#include "context/access_rules.h"
#include "context/asset_table.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release; ///< empty when there is none
  std::string build;       ///< empty when there is none

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

/// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; none for anything else (leading zeros included).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageRecord {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

/// A window icon: width × height pixels, four bytes each (red, green, blue, alpha), rows from the
/// top. The pixels live in the program's read-only data.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

/// The settings of the application configuration that take part in the behaviour; every other
/// setting keeps its neutral default and is not modelled.
struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  /// Windows the shell opens by itself: none (the setup step makes the settings window).
  std::vector<std::string> windows;
  /// The tray icon the shell makes by itself: none (the setup step makes it).
  std::optional<std::string> tray_icon;
  /// The page-side API object: the modules of page_scripts go into every page.
  bool page_api_object = false;
  /// No content-security policy: pages are served without one, neither header nor element.
  std::optional<std::string> content_security_policy;
  /// No isolating page between the pages and the native side.
  std::optional<std::string> isolation;
  /// The shell adds no script that freezes a page's base object prototype.
  bool freeze_prototype = false;
  /// Relative to app/: the folder whose files became the AssetTable at build time.
  std::string frontend_dist;
  /// Relative to app/.
  std::vector<std::string> bundle_icons;
  /// Facility configuration: {"shell": {"open": true}}.
  nlohmann::json facilities;
};

/// The three page-side modules, injected in this order into every page before its own scripts.
struct PageScripts {
  std::string_view core;   ///< creates __NATIVE__ (core.invoke, event.listen, ...)
  std::string_view dialog; ///< adds the non-writable __NATIVE__.dialog
  std::string_view shell;  ///< adds the non-writable __NATIVE__.shell and the link click handler

  std::array<std::string_view, 3> in_order() const { return {core, dialog, shell}; }
};

struct AppContext {
  AppConfiguration config;
  PackageRecord package;
  AssetTable assets;
  WindowIcon window_icon;
  AccessRules access_rules;
  PageScripts page_scripts;
};

/// Every field from the program's constants; the context owns `assets` from here on.
AppContext build_app_context(AssetTable assets);

/// The body of the start-up thread: builds the context from the table main handed over.
AppContext run_context_thread(AssetTable assets);

// Data packed into the program when it was built (generated sources).
/// The 32 × 32 pixels of the first image of app/icons/icon.ico.
WindowIcon built_in_window_icon();
/// False only in a build made while app/icons/icon.ico did not exist yet; the icon is then
/// fully transparent.
bool built_in_window_icon_from_file();
/// The texts of app/src/platform/qt/scripts/{core,dialog,shell}.js.
PageScripts built_in_page_scripts();

} // namespace thudwick
