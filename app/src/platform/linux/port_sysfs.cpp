/*
 * Reads sysfs attributes and folders for the port backends. Attribute text comes through a
 * SysfsReader. The file reader gathers raw bytes and an errno, and read_sysfs_attr turns them into
 * absent, failed or trimmed text, which parse_sysfs_number can then read as a whole number.
 * Listing, resolving and existence checks use std::filesystem and report failure through error
 * codes.
 */
#include "platform/linux/port_sysfs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace thudwick {

namespace {

class FileSysfsReader final : public SysfsReader {
public:
  SysfsText read(const std::filesystem::path& file) const override {
    SysfsText result;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      result.error = errno;
      return result;
    }
    // Attributes are at most a page; the cap only bounds a misbehaving file.
    constexpr std::size_t kLimit = 1 << 16;
    char buffer[4096];
    // The cap is checked before each read, so the text may pass 64 KiB by less than one buffer.
    while (result.text.size() < kLimit) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        // Text read before the error stays in the result, but read_sysfs_attr discards it once it
        // sees the error.
        result.error = errno;
        break;
      }
      if (n == 0)
        break;
      result.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return result;
  }
};

bool is_padding(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; }

} // namespace

std::shared_ptr<SysfsReader> file_sysfs_reader() {
  // One reader for the whole process, made on the first call.
  static const auto reader = std::make_shared<FileSysfsReader>();
  return reader;
}

std::optional<long long> parse_sysfs_number(std::string_view text, int base) {
  // The prefix is stripped only when a digit could follow it, so "0x" alone reaches from_chars,
  // stops after the "0" and is rejected.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing characters fail the parse: "12\n" gives nothing, so callers pass trimmed text.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

SysfsAttr read_sysfs_attr(const SysfsReader& reader, const std::filesystem::path& file) {
  SysfsText raw = reader.read(file);
  SysfsAttr attr;
  if (raw.error != 0) {
    attr.status = raw.error == ENOENT ? SysfsAttr::Status::absent : SysfsAttr::Status::failed;
    attr.error = raw.error;
    return attr;
  }
  auto begin = std::find_if_not(raw.text.begin(), raw.text.end(), is_padding);
  // The backward search stops at `begin`, so text of padding only gives an empty value that still
  // has status `value`; for example "  eth0\n\0" gives "eth0".
  auto end =
      std::find_if_not(raw.text.rbegin(), std::make_reverse_iterator(begin), is_padding).base();
  attr.status = SysfsAttr::Status::value;
  attr.text.assign(begin, end);
  return attr;
}

std::optional<std::vector<std::string>> list_sysfs_dir(const std::filesystem::path& dir,
                                                       bool* missing) {
  if (missing)
    *missing = false;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (missing)
      *missing = ec == std::errc::no_such_file_or_directory;
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec)
      return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (ec)
    return std::nullopt;
  // Sorting makes the order independent of the order the directory returns.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::filesystem::path> sysfs_relative_path(const std::filesystem::path& root,
                                                         const std::filesystem::path& entry) {
  std::error_code ec;
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec)
    return std::nullopt;
  const auto real_entry = std::filesystem::canonical(entry, ec);
  if (ec)
    return std::nullopt;
  auto relative = real_entry.lexically_relative(real_root);
  // An empty result means the entry is the root itself; a leading ".." means it resolves outside
  // the root.
  if (relative.empty() || *relative.begin() == "..")
    return std::nullopt;
  return relative;
}

bool sysfs_entry_exists(const std::filesystem::path& entry) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(entry, ec)) && !ec;
}

} // namespace thudwick
