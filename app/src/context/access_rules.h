#pragma once
// Which of the shell's built-in page operations a page may call, and from which window. The
// program's own commands are not governed here: they go straight to the command dispatcher.
// The rules are fixed when the program is built and only read afterwards (no lock needed).

#include "context/link_check.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thudwick {

/// Where the calling page came from.
struct PageOrigin {
  enum class Kind {
    own_assets, ///< served by the shell from the program's AssetTable
    external,   ///< any other address
  };
  Kind kind = Kind::external;
  std::string url; ///< the page's address, for external origins

  static PageOrigin own_assets() { return {Kind::own_assets, {}}; }
  static PageOrigin external(std::string url) { return {Kind::external, std::move(url)}; }
};

/// The origin a grant admits: the program's own pages, or outside addresses matching one of
/// the address patterns.
struct GrantOrigin {
  PageOrigin::Kind kind = PageOrigin::Kind::own_assets;
  std::vector<std::string> url_patterns; ///< for external grants only

  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

struct ResolvedGrant {
  std::vector<std::string> window_patterns;  ///< window-label patterns ("*" and "?" wildcards)
  std::vector<std::string> webview_patterns; ///< web-view label patterns, same syntax
  GrantOrigin origin;
  std::optional<std::uint64_t> scope;

  friend bool operator==(const ResolvedGrant&, const ResolvedGrant&) = default;
};

/// A page's call of a built-in operation, as the shell's bridge receives it.
struct BuiltinCall {
  std::string_view facility;  ///< "window", "dialog", "event", "shell", ...
  std::string_view operation; ///< "set_title", "open", "listen", ...
  std::string_view window_label;
  std::string_view webview_label;
  PageOrigin origin;
};

/// Facility and operation of a built-in operation's channel name "facility.operation"; none
/// for a name without exactly one dot between two non-empty parts (the program's own commands
/// have no dot).
struct BuiltinOperationName {
  std::string_view facility;
  std::string_view operation;
};
std::optional<BuiltinOperationName> parse_builtin_operation_name(std::string_view name);

/// "*" matches any run of characters, "?" any one character; everything else matches itself.
bool label_pattern_matches(std::string_view pattern, std::string_view text);

class AccessRules {
public:
  using OperationKey = std::pair<std::string, std::string>; ///< facility, operation
  using GrantList = std::map<OperationKey, std::vector<ResolvedGrant>, std::less<>>;

  AccessRules() = default;
  AccessRules(GrantList resolved, GrantList denied, bool link_open_enabled)
      : resolved_(std::move(resolved)), denied_(std::move(denied)),
        link_open_enabled_(link_open_enabled) {}

  /// Whether the call may run. A denied entry that matches rejects it; otherwise it needs a
  /// resolved entry whose origin admits the page and whose window (or web-view) patterns match
  /// the caller's labels. Unknown facilities and operations are rejected.
  bool allows(const BuiltinCall& call) const;

  /// Whether the link-opening facility's open may open `target` (enabled and the check passes).
  bool link_may_open(std::string_view target) const {
    return link_open_enabled_ && link_target_allowed(target);
  }

  const GrantList& resolved() const { return resolved_; }
  const GrantList& denied() const { return denied_; }
  bool link_open_enabled() const { return link_open_enabled_; }

private:
  GrantList resolved_;
  GrantList denied_;
  bool link_open_enabled_ = false;
};

/// The bridge's whole question in one call: may the page in window `window_label` (whose web
/// view carries the same label), from `origin`, call the built-in operation named
/// "facility.operation"? False for a name that is not such a name.
bool builtin_call_allowed(const AccessRules& rules, std::string_view operation_name,
                          std::string_view window_label, const PageOrigin& origin);

/// The origin of a page at `url`: the program's own pages when the address uses the scheme
/// through which the shell serves the AssetTable (compared without regard to letter case, as
/// URL schemes are), an outside address otherwise.
PageOrigin page_origin_for_url(std::string_view url, std::string_view own_scheme);

} // namespace thudwick
