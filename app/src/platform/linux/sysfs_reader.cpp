#include "platform/linux/sysfs_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace thudwick {

namespace {

class PosixSysfsReader final : public SysfsReader {
public:
  Result<void, int> read(const std::filesystem::path& file, std::string& out) override {
    out.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return failure(errno);
    // Attributes are at most a page; the cap only bounds a misbehaving file.
    constexpr std::size_t kLimit = 1 << 16;
    char buffer[4096];
    int error = 0;
    while (out.size() < kLimit) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        error = errno;
        break;
      }
      if (n == 0)
        break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0)
      return failure(error);
    return {};
  }

  Result<void, int> write(const std::filesystem::path& file, std::string_view text) override {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
      return failure(errno);
    ssize_t n;
    do {
      n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (error != 0 || closed != 0)
      return failure(error != 0 ? error : closed);
    return {};
  }
};

constexpr std::string_view kPadding(" \t\r\n\0", 5);

} // namespace

std::shared_ptr<SysfsReader> posix_sysfs_reader() {
  static const auto reader = std::make_shared<PosixSysfsReader>();
  return reader;
}

std::string_view trim_sysfs_text(std::string_view text) {
  const auto first = text.find_first_not_of(kPadding);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kPadding);
  return text.substr(first, last - first + 1);
}

Result<void, int> read_sysfs_text(SysfsReader& reader, const std::filesystem::path& file,
                                  std::string& out) {
  if (auto read = reader.read(file, out); !read)
    return read;
  const auto last = out.find_last_not_of(kPadding);
  if (last == std::string::npos) {
    out.clear();
    return {};
  }
  out.erase(last + 1);
  out.erase(0, out.find_first_not_of(kPadding));
  return {};
}

std::optional<long long> parse_sysfs_number(std::string_view text, int base) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<double> parse_sysfs_real(std::string_view text) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

SysfsAttr read_sysfs_attr(SysfsReader& reader, const std::filesystem::path& file) {
  SysfsAttr attr;
  if (const auto read = read_sysfs_text(reader, file, attr.text); !read)
    attr.error = read.error();
  if (attr.error != 0) {
    attr.status = attr.error == ENOENT ? SysfsAttr::Status::absent : SysfsAttr::Status::failed;
    attr.text.clear();
    return attr;
  }
  attr.status = SysfsAttr::Status::value;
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
  if (relative.empty() || *relative.begin() == "..")
    return std::nullopt;
  return relative;
}

bool sysfs_entry_exists(const std::filesystem::path& entry) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(entry, ec)) && !ec;
}

} // namespace thudwick
