#pragma once
// Things that take a stored file's place in a test (a named pipe, a link to a device) and a
// bounded wait for a read that might block on one.

#include <filesystem>
#include <functional>

namespace thudwick::test {

/// Makes a named pipe at `path`, creating its parent folders.
void make_fifo(const std::filesystem::path& path);

/// Makes `path` a symbolic link to `target`, creating its parent folders.
void make_link(const std::filesystem::path& path, const std::filesystem::path& target);

/// Runs `work` on a thread of its own and gives it a few seconds. Work still waiting then is
/// let go: `fifo`, when given, is opened for writing and closed again, so that a reader blocked
/// on it sees its end. False when the work had not returned in time. Work that cannot be let
/// go (reading a device without end) ends the test process with a message.
bool returns_in_time(const std::function<void()>& work, const std::filesystem::path& fifo = {});

} // namespace thudwick::test
