#pragma once
// Replaces a file whole: the bytes go to a temporary file in the same folder, which is flushed
// to disk and then renamed over the target. A crash leaves either the old file or the new one,
// never half of either; a failed write leaves the old file untouched.

#include <filesystem>
#include <string_view>

namespace thudwick {

/// True when the new content is in place.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace thudwick
