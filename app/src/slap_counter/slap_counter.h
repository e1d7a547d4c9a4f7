#pragma once
// The slap count across runs: an atomic in memory, mirrored in "slap_count.txt".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace thudwick {

class SlapCounter {
public:
  /// Builds the counter from "slap_count.txt" in the per-user folder (created when missing).
  static std::shared_ptr<SlapCounter> load(const std::filesystem::path& app_config_dir);

  /// Adds one, rewrites the file, returns the new count.
  std::uint64_t increment();
  std::uint64_t get() const;
  /// Sets the count to 0 and rewrites the file with "0".
  void reset();

  const std::filesystem::path& path() const { return path_; }

  SlapCounter(std::filesystem::path path, std::uint64_t count)
      : path_(std::move(path)), count_(count) {}

private:
  void write_current();

  std::filesystem::path path_;
  std::atomic<std::uint64_t> count_;
  std::mutex write_mutex_;
};

/// Reads a count from the file's text: trimmed, an optional "+", digits only, 64-bit range.
std::optional<std::uint64_t> parse_slap_count(std::string_view text);

} // namespace thudwick
