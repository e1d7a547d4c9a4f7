#pragma once
// The link-opening facility's check of the addresses a page asks it to open.

#include <string_view>

namespace thudwick {

/// The link-opening facility's check of an open target: it must match
/// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ where \w is a letter or digit of any script or
/// an underscore and "." is any character but a line break. Input that is not valid UTF-8 is
/// rejected.
bool link_target_allowed(std::string_view target);
inline constexpr const char* kLinkOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
/// The open operation's error for a target that fails the check.
inline constexpr const char* kLinkTargetRejected =
    "the target is not an http, https, mailto or tel address the program may open";

} // namespace thudwick
