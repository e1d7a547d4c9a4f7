#pragma once
// What the Qt shell takes from the application context: names, pages, page-side modules, icon
// and the checks that guard built-in operations and link opening.

#include "platform/shell.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

class AccessRules;

/// What the shell takes from the application context.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  /// The asset's bytes for an asset path ("/settings.html"), or none.
  std::function<std::optional<std::string>(std::string_view path)> lookup_asset;
  /// Injected into every page, in this order, before any script of the page.
  std::vector<std::string> page_scripts;
  /// The icon of every window built without one of its own.
  RgbaImage window_icon;
  /// The rules that decide which built-in page operations a window's page may call; none
  /// allows none. They must outlive the shell.
  const AccessRules* access_rules = nullptr;
  /// The link-opening check of the open operation.
  std::function<bool(std::string_view target)> link_allowed;
  /// The only hosts the pages may reach on the network, over https; none reaches none.
  std::vector<std::string> remote_hosts;
  /// Font families of the pages whose emoji are drawn from the colour emoji font.
  std::vector<std::string> emoji_families;
};

struct AppContext;

/// The shell's configuration from the application context, which must outlive the shell.
ShellConfig shell_config_from(const AppContext& context);

} // namespace thudwick
