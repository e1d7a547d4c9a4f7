#include "common/atomic_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace thudwick {

namespace {

constexpr std::string_view kNameLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 6;
// More links in a row than the kernel itself follows is a loop, not a dotfile.
constexpr int kMaxLinks = 40;

/// The file a write to `target` lands on: the end of its chain of symbolic links, or `target`
/// itself. A link that points nowhere yet names the file to create.
std::filesystem::path final_target(std::filesystem::path target) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)))
      return target;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec)
      return target;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::string temporary_name(const std::string& target_name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameLetters.size() - 1);
  std::string name = "." + target_name + ".";
  for (std::size_t i = 0; i < kSuffixLength; ++i)
    name += kNameLetters[pick(random)];
  return name;
}

bool write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

bool write_file_atomically(const std::filesystem::path& requested, std::string_view bytes) {
  const std::filesystem::path target = final_target(requested);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";

  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0;
  if (replaces && !S_ISREG(existing.st_mode))
    return false;

  // A new file is created as a plain create would make it, so the kernel applies the umask;
  // an existing one's mode is copied exactly below.
  const mode_t create_mode = replaces ? S_IRUSR | S_IWUSR : 0666;
  std::filesystem::path temp;
  const int fd = create_atomic_temporary(folder, target.filename().string(), create_mode, temp);
  if (fd < 0)
    return false;

  bool ok = write_all(fd, bytes);
  if (ok && replaces) {
    // The owner first: changing it may clear the set-id bits that the mode then restores.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
      (void)::fchown(fd, existing.st_uid, existing.st_gid); // only root may; a failure is fine
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
    return true;
  ::unlink(temp.c_str());
  return false;
}

int create_atomic_temporary(const std::filesystem::path& folder, std::string_view target_name,
                            unsigned mode, std::filesystem::path& made) {
  const std::string name(target_name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = folder / temporary_name(name);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd >= 0) {
      made = std::move(temp);
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  errno = EEXIST;
  return -1;
}

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name) {
  const std::size_t prefix = target_name.size() + 2;
  if (name.size() != prefix + kSuffixLength || name[0] != '.' ||
      name.substr(1, target_name.size()) != target_name || name[prefix - 1] != '.')
    return false;
  for (char c : name.substr(prefix))
    if (kNameLetters.find(c) == std::string_view::npos)
      return false;
  return true;
}

int remove_atomic_leftovers(const std::filesystem::path& folder, std::string_view target_name) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_atomic_temporary_name(name, target_name))
      continue;
    struct stat file {};
    if (::lstat(it->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::geteuid())
      continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

} // namespace thudwick
