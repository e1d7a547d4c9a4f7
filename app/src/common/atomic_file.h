#pragma once
// Replaces a file whole: the bytes go to a temporary file beside the target, which is flushed
// to disk and then renamed over the target. A crash leaves either the old file or the new one,
// never half of either; a failed write leaves the old file untouched.
//
// The replacement keeps what a plain rewrite in place would keep: an existing file keeps its
// mode (and, where the process may, its owner), a new one gets 0666 less the umask, and a
// target that is a symbolic link stays a link: the file it points to is replaced instead.

#include <filesystem>
#include <string_view>

namespace thudwick {

/// True when the new content is in place.
bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

/// Creates a new, empty file in `folder` under a fresh one of the temporary names of a target
/// called `target_name` (see below): created exclusively, never through a link, with `mode`
/// less the umask, open for writing. Its descriptor, with its path in `made`; -1 with errno
/// set when no such file can be made. Whoever writes it renames it into place or removes it.
int create_atomic_temporary(const std::filesystem::path& folder, std::string_view target_name,
                            unsigned mode, std::filesystem::path& made);

/// True when `name` is one of the temporary names `write_file_atomically` uses for a target
/// called `target_name` (".<target_name>." and six letters or digits).
bool is_atomic_temporary_name(std::string_view name, std::string_view target_name);

/// Removes the temporary files that an interrupted replacement of `folder / target_name` left
/// behind: only regular files of this user whose names follow the pattern, only in `folder`.
/// Call it before anything writes the target; returns how many were removed.
int remove_atomic_leftovers(const std::filesystem::path& folder, std::string_view target_name);

} // namespace thudwick
