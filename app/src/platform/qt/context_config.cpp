// The shell's view of the application context: its pages, modules, icon and rules.

#include "context/app_context.h"
#include "platform/qt/qt_shell.h"

namespace thudwick {

ShellConfig shell_config_from(const AppContext& context) {
  ShellConfig config;
  config.product_name = context.config.product_name;
  config.version = context.config.version;
  config.identifier = context.config.identifier;
  const AssetTable* assets = &context.assets;
  config.lookup_asset = [assets](std::string_view path) -> std::optional<std::string> {
    auto asset = assets->lookup(path);
    if (!asset)
      return std::nullopt;
    return std::string(asset->bytes.begin(), asset->bytes.end());
  };
  if (context.config.page_api_object)
    for (std::string_view script : context.page_scripts.in_order())
      config.page_scripts.emplace_back(script);
  config.window_icon.width = context.window_icon.width;
  config.window_icon.height = context.window_icon.height;
  config.window_icon.pixels.assign(context.window_icon.rgba.begin(),
                                   context.window_icon.rgba.end());
  const AccessRules* rules = &context.access_rules;
  config.access_rules = rules;
  config.link_allowed = [rules](std::string_view target) { return rules->link_may_open(target); };
  // The settings page's typeface: the web-font service's style-sheet host and font-file host.
  config.remote_hosts = {"fonts.googleapis.com", "fonts.gstatic.com"};
  // The first family of the settings page's font stack, so that its emoji are not taken from
  // the first system face that happens to hold an outline of them.
  config.emoji_families = {"Inter"};
  return config;
}

} // namespace thudwick
