#pragma once
// The slap count across runs: an atomic in memory, mirrored in "slap_count.txt".
//
// A slap is counted on the detector's own thread, which must never wait for the disk: the
// counter's saving thread rewrites the file after it, taking the latest count when it gets to
// it, so slaps that come while a save waits on a slow disk share the next save. Every save
// replaces the file whole; a crash leaves the last finished one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace thudwick {

class SlapCounter {
public:
  /// Builds the counter from "slap_count.txt" in the per-user folder (created when missing).
  static std::shared_ptr<SlapCounter> load(const std::filesystem::path& app_config_dir);

  /// Adds one and returns the new count; the file is rewritten with it on the saving thread,
  /// never on the caller's.
  std::uint64_t increment();
  std::uint64_t get() const;
  /// Sets the count to 0 and rewrites the file with "0" before it returns.
  void reset();
  /// Returns once every change made before the call is in the file, or its write has failed.
  /// The way out of the program calls it: nothing else waits for a save.
  void flush();

  const std::filesystem::path& path() const { return path_; }

  /// How a count reaches the file: the program's replaces it atomically.
  using FileWriter = std::function<bool(const std::filesystem::path&, std::string_view)>;

  SlapCounter(std::filesystem::path path, std::uint64_t count);
  SlapCounter(std::filesystem::path path, std::uint64_t count, FileWriter write);
  /// Finishes the saves still owed, then ends the saving thread.
  ~SlapCounter();
  SlapCounter(const SlapCounter&) = delete;
  SlapCounter& operator=(const SlapCounter&) = delete;

private:
  void write_current();
  void save_loop();

  std::filesystem::path path_;
  std::atomic<std::uint64_t> count_;
  FileWriter write_;
  std::mutex write_mutex_;

  // The saving thread's work: changes asked for and changes in the file, counted, so that a
  // flush knows when the changes before it are written.
  std::mutex save_mutex_;
  std::condition_variable save_wanted_;
  std::condition_variable save_done_;
  std::uint64_t saves_asked_ = 0;
  std::uint64_t saves_done_ = 0;
  bool stopping_ = false;
  // Without a thread (the system refused one) every change is written by its caller.
  std::thread saver_;
};

/// Reads a count from the file's text: trimmed, an optional "+", digits only, 64-bit range.
std::optional<std::uint64_t> parse_slap_count(std::string_view text);

} // namespace thudwick
