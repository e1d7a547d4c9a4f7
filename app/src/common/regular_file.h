#pragma once
// Reading files that anyone may have put in the program's way: only a regular file (links
// followed) is read. A pipe nobody writes to would block the reader, a device such as
// /dev/zero would stream without end, so anything else is refused before it is read from.

#include "common/result.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

namespace thudwick {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

/// The system's text for an errno value, as every file failure here reports it.
std::string errno_text(int error);

/// Why something of this kind (a stat mode) that is not a regular file is not read.
std::string not_regular_text(mode_t mode);

/// Opens a regular file for reading, links followed; the open never waits. Anything else (a
/// pipe, socket, device or folder) is refused with a text that says what it is; a path that
/// holds a NUL names no file (cut there, it would name another).
Result<FileHandle> open_regular_file(const std::filesystem::path& path);

/// The whole content of a regular file (links followed) of at most `max_bytes` bytes. A
/// larger file, also one that grows past the bound while it is read, is refused.
Result<std::string> read_bounded_regular_file(const std::filesystem::path& path,
                                              std::size_t max_bytes);

} // namespace thudwick
