#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <filesystem>
#include <string>

namespace thudwick::test {

class TempDir {
public:
  explicit TempDir(const std::string& prefix = "thudwick-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }

private:
  std::filesystem::path path_;
};

/// Writes bytes to a file, creating its parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace thudwick::test
