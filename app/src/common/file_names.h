#pragma once
// Whether a name or path that came from outside can reach the system unchanged. The system
// ends a path at its first NUL and reads every '/' as a separator, so a text holding either
// would be taken for another file than the one it names: such a text names no file, and it is
// answered as a missing file is, never shortened into a name that does exist.

#include <string_view>

namespace thudwick {

/// True when one entry of a folder can carry the name: not empty, not "." or "..", and holding
/// neither '/' nor NUL.
bool is_entry_name(std::string_view name);

/// True when the system takes the whole text as the path: not empty and holding no NUL.
bool is_whole_path(std::string_view path);

} // namespace thudwick
