#include "sound/sound_files.h"

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/regular_file.h"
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

using File = FileHandle;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

bool is_supported_audio_file(const fs::path& path) {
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
  // Listed at a NUL, it would be another folder: the one its path is cut to.
  if (holds_nul(folder.native()))
    return files;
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

std::optional<fs::path> find_listed_entry(const fs::path& folder, std::string_view name) {
  if (!is_whole_path(folder.native()) || !is_entry_name(name))
    return std::nullopt;
  fs::path exact = folder / std::string(name);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exact, ec)))
    return exact;
  // Only a name shown for bytes that are no text holds a replacement character; any other
  // name is its exact entry or none.
  if (name.find("\xEF\xBF\xBD") == std::string_view::npos)
    return std::nullopt;
  std::optional<fs::path> found;
  for (const fs::path& path : sorted_audio_files(folder)) {
    if (path_text(path.filename()) != name)
      continue;
    if (found)
      return std::nullopt;
    found = path;
  }
  return found;
}

Result<ByteVector> read_regular_file(const fs::path& path) {
  // The bytes are read straight into a buffer of the file's size, since a growing buffer
  // would copy them on the way and could keep up to twice their size.
  auto opened = open_regular_file(path);
  if (!opened)
    return failure(std::move(opened).error());
  const File file = std::move(opened).value();
  const int fd = ::fileno(file.get());
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return failure(errno_text(errno));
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

namespace {

/// Moves the finished copy at `temp` to `target` unless something is there: -1 with errno
/// EEXIST when it is. Where the file system cannot rename without replacing, a hard link does
/// the same; where it has neither, a look just before a plain rename has to do (only the sound
/// thread adds to a pack folder).
int place_without_replacing(const fs::path& temp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return -1;
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP)
    return -1;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(temp.c_str(), target.c_str());
}

/// Writes the rest of `in` to `fd` and flushes it to disk; 0, or the errno of the failure.
int copy_contents(std::FILE* in, int fd) {
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n == 0)
      break;
    for (std::size_t done = 0; done < n;) {
      const ssize_t wrote = ::write(fd, buffer + done, n - done);
      if (wrote < 0 && errno == EINTR)
        continue;
      if (wrote <= 0)
        return wrote < 0 ? errno : EIO;
      done += static_cast<std::size_t>(wrote);
    }
  }
  if (std::ferror(in))
    return errno ? errno : EIO;
  return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

Result<std::optional<std::string>> copy_into_pack(const fs::path& source, const fs::path& folder) {
  const auto file_name = last_path_component(source.native());
  if (!file_name || !is_supported_audio_file(source))
    return std::optional<std::string>();
  const std::string source_text = path_text(source);
  const auto copy_error = [&](int error) {
    return failure(fmt::format("Failed to copy '{}': {}", source_text, errno_text(error)));
  };

  auto opened = open_regular_file(source);
  if (!opened)
    return failure(fmt::format("Failed to copy '{}': {}", source_text, opened.error()));
  File in = std::move(opened).value();

  // The bytes go to a hidden temporary first, which no listing shows (its name has no audio
  // extension) and the next start removes should the program end half-way; the copy gets its
  // name only once it is whole and on disk.
  fs::path temp;
  const int fd = create_atomic_temporary(folder, kCopyTemporaryName, 0666, temp);
  if (fd < 0)
    return copy_error(errno);
  int failed = copy_contents(in.get(), fd);
  if (::close(fd) != 0 && failed == 0)
    failed = errno ? errno : EIO;
  if (failed != 0) {
    ::unlink(temp.c_str());
    return copy_error(failed);
  }

  // The first free name: a file, folder or link that is already there, or appears meanwhile,
  // is never replaced or written through.
  fs::path target = folder / *file_name;
  for (std::uint64_t n = 1;; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
      if (place_without_replacing(temp, target) == 0)
        break;
      if (errno != EEXIST) {
        const int error = errno;
        ::unlink(temp.c_str());
        return copy_error(error);
      }
    }
    target = folder / numbered_file_name(*file_name, n);
  }
  return std::optional<std::string>(path_text(target.filename()));
}

int remove_copy_leftovers(const fs::path& folder) {
  if (holds_nul(folder.native()))
    return 0;
  return remove_atomic_leftovers(folder, kCopyTemporaryName);
}

} // namespace thudwick
