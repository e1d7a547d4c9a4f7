#pragma once
// Text helpers of the sound subsystem: paths and file names as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace thudwick {

/// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// A path's bytes as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

/// The last normal component of a path text: separators and "." components are skipped,
/// so "a/b/" and "a/b/." give "b". None for an empty text, a root, "." or a text ending
/// in "..".
std::optional<std::string> last_path_component(std::string_view text);

/// The extension of a file name: the text after its last dot. None for a name without a dot
/// or whose only dot is its first character.
std::optional<std::string_view> file_extension(std::string_view file_name);

/// The file name without its extension (the whole name when it has none).
std::string_view file_stem(std::string_view file_name);

} // namespace thudwick
