#include "sound/sound_files.h"

#include "sound/sound_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace thudwick {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int error) { return std::generic_category().message(error); }

/// Why something that is not a regular file cannot be copied as a sound.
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

/// Opens a regular file for reading, links followed. Anything else is refused before it can
/// block (a pipe nobody writes to) or stream without end (a device): the kind is looked at
/// first, the open never waits, and the opened descriptor is checked again in case the path
/// was swapped in between.
Result<File> open_regular_file(const fs::path& path) {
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
  File file(::fdopen(fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    return failure(errno_text(error));
  }
  return file;
}

/// Closes a descriptor at the end of its scope.
struct Descriptor {
  explicit Descriptor(int open_fd) : fd(open_fd) {}
  int fd;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd); }
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

bool is_supported_audio_file(const fs::path& path) {
  // The system ends a path at its first NUL, so the name that would be opened is not the one
  // whose extension was looked at.
  if (holds_nul(path.native()))
    return false;
  const auto name = last_path_component(path.native());
  if (!name)
    return false;
  const auto ext = file_extension(*name);
  if (!ext || lossy_utf8(*ext) != *ext)
    return false;
  std::string lower(*ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower == "wav" || lower == "mp3" || lower == "ogg" || lower == "flac";
}

std::vector<fs::path> sorted_audio_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const fs::path& path = it->path();
    // The entry's own type where the listing gives one; a link is followed.
    std::error_code status_ec;
    if (it->is_regular_file(status_ec) && is_supported_audio_file(path))
      files.push_back(path);
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

Result<ByteVector> read_regular_file(const fs::path& path) {
  // The listing took only regular files, and this open never waits (a pipe put in the file's
  // place answers at once) nor takes a terminal; the descriptor's kind is what decides. The
  // bytes are then read straight into a buffer of the file's size, since a growing buffer
  // would copy them on the way and could keep up to twice their size.
  struct stat info {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return failure(errno_text(errno));
  const Descriptor closing{fd};
  if (::fstat(fd, &info) != 0)
    return failure(errno_text(errno));
  if (!S_ISREG(info.st_mode))
    return failure(not_regular_text(info.st_mode));
  // The file as it is now; one that tells no size (as some virtual files do) is read to its end.
  const bool sized = info.st_size > 0;
  ByteVector bytes(sized ? static_cast<std::size_t>(info.st_size) : 65536);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (sized)
        break;
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return failure(errno_text(errno));
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  if (!sized)
    bytes.shrink_to_fit();
  return bytes;
}

std::string numbered_file_name(std::string_view file_name, std::uint64_t n) {
  const auto ext_bytes = file_extension(file_name);
  const std::string_view stem_bytes = file_stem(file_name);
  const std::string_view stem =
      !stem_bytes.empty() && lossy_utf8(stem_bytes) == stem_bytes ? stem_bytes : "sound";
  const std::string_view ext =
      ext_bytes && lossy_utf8(*ext_bytes) == *ext_bytes ? *ext_bytes : "wav";
  return fmt::format("{}_{}.{}", stem, n, ext);
}

Result<std::optional<std::string>> copy_into_pack(const fs::path& source, const fs::path& folder) {
  const auto file_name = last_path_component(source.native());
  if (!file_name || !is_supported_audio_file(source))
    return std::optional<std::string>();
  const std::string source_text = path_text(source);

  auto opened = open_regular_file(source);
  if (!opened)
    return failure(fmt::format("Failed to copy '{}': {}", source_text, opened.error()));
  File in = std::move(opened).value();

  // The name is taken with an exclusive create: a file, folder or link that is already there,
  // or appears meanwhile, is never replaced or written through.
  fs::path target = folder / *file_name;
  File out;
  for (std::uint64_t n = 1;; ++n) {
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(target, ec));
    if (!taken) {
      out.reset(std::fopen(target.c_str(), "wbx"));
      if (out)
        break;
      if (errno != EEXIST)
        return failure(fmt::format("Failed to copy '{}': {}", source_text, errno_text(errno)));
    }
    target = folder / numbered_file_name(*file_name, n);
  }

  char buffer[65536];
  int failed = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    if (n == 0) {
      if (std::ferror(in.get()))
        failed = errno ? errno : EIO;
      break;
    }
    if (std::fwrite(buffer, 1, n, out.get()) != n) {
      failed = errno ? errno : EIO;
      break;
    }
  }
  if (failed == 0 && std::fclose(out.release()) != 0)
    failed = errno ? errno : EIO;
  if (failed != 0) {
    out.reset();
    std::error_code ec;
    fs::remove(target, ec);
    return failure(fmt::format("Failed to copy '{}': {}", source_text, errno_text(failed)));
  }
  return std::optional<std::string>(path_text(target.filename()));
}

} // namespace thudwick
