#include "common/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace thudwick {

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string not_regular_text(mode_t mode) {
  const char* kind = "a special file";
  if (S_ISFIFO(mode))
    kind = "a named pipe";
  else if (S_ISSOCK(mode))
    kind = "a socket";
  else if (S_ISCHR(mode))
    kind = "a character device";
  else if (S_ISBLK(mode))
    kind = "a block device";
  else if (S_ISDIR(mode))
    kind = "a folder";
  return fmt::format("not a regular file ({})", kind);
}

Result<FileHandle> open_regular_file(const std::filesystem::path& path) {
  // The kind is looked at first, so that no device is even opened (opening one can have
  // effects of its own); the opened descriptor is checked again in case the path was swapped
  // in between.
  if (path.native().find('\0') != std::string::npos)
    return failure(errno_text(ENOENT));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return failure(errno_text(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return failure(not_regular_text(info.st_mode));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return failure(errno_text(errno));
  }
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return failure(not_regular_text(info.st_mode));
  }
  // Plain blocking reads from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FileHandle file(::fdopen(fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    return failure(errno_text(error));
  }
  return file;
}

Result<std::string> read_bounded_regular_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened)
    return failure(std::move(opened).error());
  std::FILE* in = opened.value().get();
  const std::string too_large = fmt::format("larger than {} bytes", max_bytes);
  struct stat info {};
  if (::fstat(::fileno(in), &info) == 0 && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) > max_bytes)
    return failure(too_large);
  // One byte past the bound is asked for, so that a file that grew since it was looked at is
  // caught instead of cut short.
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const std::size_t n = std::fread(buffer, 1, want, in);
    bytes.append(buffer, n);
    if (n < want)
      break;
  }
  if (std::ferror(in))
    return failure(errno_text(errno ? errno : EIO));
  if (bytes.size() > max_bytes)
    return failure(too_large);
  return bytes;
}

} // namespace thudwick
