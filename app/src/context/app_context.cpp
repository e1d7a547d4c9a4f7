/*
 * Parses semantic version texts and assembles the start-up AppContext from the program's
 * constants. build_app_context fills the configuration and package record. It derives whether link
 * opening is on from the configuration's facility JSON and passes that flag to the settings-window
 * access rules. parse_semantic_version splits off build and pre-release before reading the three
 * numbers with parse_number.
 */
#include "context/app_context.h"

#include "context/identity.h"
#include "context/settings_window_grants.h"

#include <charconv>

namespace thudwick {

namespace {

bool is_digits(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused ("0" is fine, "01" is not). from_chars reports values beyond 64 bits
  // as an error, so overflow gives none too.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

/// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool is_identifier_list(std::string_view text) {
  if (text.empty())
    return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // Each part must be non-empty, so "rc..1", ".rc" and "rc." are rejected.
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty())
      return false;
    for (const char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok)
        return false;
    }
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

} // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The '+' is split off first so that a dash in the build stays there: "1.2.3-rc.1+b-7" gives
  // build "b-7", pre-release "rc.1" and numbers 1, 2, 3.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build))
      return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release))
      return std::nullopt;
    text = text.substr(0, dash);
  }
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == numbers.size();
    if (last != (dot == std::string_view::npos))
      return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number)
      return std::nullopt;
    numbers[i] = *number;
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  return version;
}

AppContext build_app_context(AssetTable assets) {
  AppConfiguration config;
  config.product_name = identity::kDisplayName;
  config.version = identity::kVersion;
  config.identifier = identity::kIdentifier;
  config.page_api_object = true;
  config.freeze_prototype = false;
  config.frontend_dist = "../src";
  config.bundle_icons = {"icons/icon.png", "icons/icon.ico", "icons/icon.icns"};
  config.facilities = {{"shell", {{"open", true}}}};

  PackageRecord package;
  package.name = identity::kDisplayName;
  // The version text is a constant of the program, so this parse cannot fail.
  package.version = parse_semantic_version(identity::kVersion).value();
  package.package_name = identity::kLowerCaseName;

  const nlohmann::json& facilities = config.facilities;
  // value gives false when "open" is absent; with the configuration set above, the flag is true.
  const bool link_open = facilities.contains("shell") && facilities["shell"].is_object() &&
                         facilities["shell"].value("open", false);
  auto rules = settings_window_access_rules(link_open);
  return AppContext{std::move(config),      std::move(package), assets,
                    built_in_window_icon(), std::move(rules),   built_in_page_scripts()};
}

// Runs on whatever thread calls it and only delegates to build_app_context.
AppContext run_context_thread(AssetTable assets) { return build_app_context(assets); }

} // namespace thudwick
