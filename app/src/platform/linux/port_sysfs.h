#pragma once
// Reading sysfs for the port backends. Attribute reads go through a reader so that tests can
// make them fail: sysfs errors come from read(), not open(), and tests run as root, where
// permissions cannot make one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

struct SysfsText {
  std::string text; // as read, line feed and padding included
  int error = 0;    // the errno of the failed open or read; 0 on success
};

class SysfsReader {
public:
  virtual ~SysfsReader() = default;
  virtual SysfsText read(const std::filesystem::path& file) const = 0;
};

/// Reads the real file.
std::shared_ptr<SysfsReader> file_sysfs_reader();

/// One attribute as the backends see it.
struct SysfsAttr {
  enum class Status { value, absent, failed };
  Status status = Status::absent;
  std::string text; // trimmed of white space and NULs at both ends
  int error = 0;

  bool ok() const { return status == Status::value; }
  bool failed() const { return status == Status::failed; }
};

/// A number as sysfs prints it, the whole text: decimal with an optional minus sign, or (base
/// 16) hexadecimal with an optional "0x".
std::optional<long long> parse_sysfs_number(std::string_view text, int base = 10);

/// A missing file is `absent`; any other error `failed`.
SysfsAttr read_sysfs_attr(const SysfsReader& reader, const std::filesystem::path& file);

/// The names in a folder, sorted; nothing when the folder cannot be listed (`missing` tells a
/// folder that does not exist apart from one that cannot be read).
std::optional<std::vector<std::string>> list_sysfs_dir(const std::filesystem::path& dir,
                                                       bool* missing = nullptr);

/// The entry's real place below the root (for example "devices/virtual/net/lo"), following
/// the kernel's relative links; nothing when it cannot be resolved.
std::optional<std::filesystem::path> sysfs_relative_path(const std::filesystem::path& root,
                                                         const std::filesystem::path& entry);

/// True while the entry (usually a link in a class folder) still exists.
bool sysfs_entry_exists(const std::filesystem::path& entry);

} // namespace thudwick
