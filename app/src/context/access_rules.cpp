/*
 * Answers whether a page may call one of the shell's built-in operations. builtin_call_allowed
 * splits the channel name and passes a BuiltinCall to AccessRules::allows, with its window label
 * standing for both labels. allows checks the denied list before the resolved list. A list matches
 * when a grant under the facility and operation admits the page's origin and matches a label with
 * the glob of label_pattern_matches.
 */
#include "context/access_rules.h"

#include <algorithm>

namespace thudwick {

namespace {

// An external grant with no address patterns admits no page.
bool origin_admits(const GrantOrigin& grant, const PageOrigin& page) {
  if (grant.kind != page.kind)
    return false;
  if (grant.kind == PageOrigin::Kind::own_assets)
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

// No entry for the facility and operation means no match, so unknown operations are rejected.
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

} // namespace

std::optional<BuiltinOperationName> parse_builtin_operation_name(std::string_view name) {
  const auto dot = name.find('.');
  // "window.close" splits into "window" and "close"; "cmd", ".x", "x." and "a.b.c" give none. The
  // returned parts view into `name`, so it must outlive them.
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
      // After a star, a mismatch lets the star swallow one more text character and retries the
      // pattern from just past the star.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  // Once the text is used up, only trailing stars may remain: "a*" matches "a", but "a?" does not.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool AccessRules::allows(const BuiltinCall& call) const {
  // A denied match wins even when a resolved grant also matches.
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
  // "APP:/x" with own scheme "app" is own assets, while "application:x" is not, as ':' must follow
  // the scheme directly. An empty own scheme never matches.
  const bool own = !own_scheme.empty() && url.size() > own_scheme.size() &&
                   url[own_scheme.size()] == ':' &&
                   std::equal(own_scheme.begin(), own_scheme.end(), url.begin(),
                              [&](char a, char b) { return lower(a) == lower(b); });
  return own ? PageOrigin::own_assets() : PageOrigin::external(std::string(url));
}

} // namespace thudwick
