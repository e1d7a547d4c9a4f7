#pragma once
// Reading (and, for the accelerometer's rate, writing) sysfs attributes, shared by the
// accelerometer and port backends. Every attribute goes through a `SysfsReader` so that tests
// can make one fail: sysfs errors come from read(), not open(), and tests run as root, where
// permissions cannot make one.

#include "common/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

class SysfsReader {
public:
  virtual ~SysfsReader() = default;
  /// The whole attribute as the kernel printed it (line feed and padding included) into
  /// `out`; the error is the errno of the failed open or read.
  virtual Result<void, int> read(const std::filesystem::path& file, std::string& out) = 0;
  /// Replaces the attribute's value; the error is the errno.
  virtual Result<void, int> write(const std::filesystem::path& file, std::string_view text) = 0;
};

/// Plain POSIX reads and writes of the real files.
std::shared_ptr<SysfsReader> posix_sysfs_reader();

/// The text without the white space and NULs drivers pad it with at both ends.
std::string_view trim_sysfs_text(std::string_view text);

/// Reads an attribute into `out`, trimmed; the error is the errno. `out` keeps its storage, so
/// that a polling loop reading into the same string allocates nothing.
Result<void, int> read_sysfs_text(SysfsReader& reader, const std::filesystem::path& file,
                                  std::string& out);

/// A number as sysfs prints it, the whole text: decimal with an optional minus sign, or (base
/// 16) hexadecimal with an optional "0x".
std::optional<long long> parse_sysfs_number(std::string_view text, int base = 10);

/// A decimal real number with an optional minus sign, the whole text; a non-finite one is none.
std::optional<double> parse_sysfs_real(std::string_view text);

/// One attribute as the port backends see it.
struct SysfsAttr {
  enum class Status { value, absent, failed };
  Status status = Status::absent;
  std::string text; // trimmed
  int error = 0;

  bool ok() const { return status == Status::value; }
  bool failed() const { return status == Status::failed; }
};

/// A missing file is `absent`; any other error `failed`.
SysfsAttr read_sysfs_attr(SysfsReader& reader, const std::filesystem::path& file);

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
