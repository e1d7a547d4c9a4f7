#include "slap_counter/slap_counter.h"

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/text.h"

#include <charconv>
#include <string>
#include <system_error>

namespace thudwick {

namespace {

// A count is at most twenty digits; the rest is room for white space around it. A larger file
// holds no count.
constexpr std::size_t kMaxCountFileBytes = 4096;

} // namespace

std::optional<std::uint64_t> parse_slap_count(std::string_view text) {
  if (!is_valid_utf8(text))
    return std::nullopt;
  text = trim_unicode_whitespace(text);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9')
      return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt; // 2^64 or more
  return value;
}

std::shared_ptr<SlapCounter> SlapCounter::load(const std::filesystem::path& app_config_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(app_config_dir, ignored);
  auto path = app_config_dir / "slap_count.txt";
  std::uint64_t count = 0;
  if (const auto content = read_bounded_regular_file(path, kMaxCountFileBytes))
    count = parse_slap_count(content.value()).value_or(0);
  return std::make_shared<SlapCounter>(std::move(path), count);
}

SlapCounter::SlapCounter(std::filesystem::path path, std::uint64_t count)
    : SlapCounter(std::move(path), count, write_file_atomically) {}

SlapCounter::SlapCounter(std::filesystem::path path, std::uint64_t count, FileWriter write)
    : path_(std::move(path)), count_(count), write_(std::move(write)) {
  try {
    saver_ = std::thread([this] { save_loop(); });
  } catch (const std::system_error&) {
    // Saved by each caller then, as a plain counter would.
  }
}

SlapCounter::~SlapCounter() {
  if (!saver_.joinable())
    return;
  {
    std::lock_guard lock(save_mutex_);
    stopping_ = true;
  }
  save_wanted_.notify_one();
  saver_.join();
}

std::uint64_t SlapCounter::increment() {
  // Wraps to 0 after the largest value, as unsigned arithmetic does.
  const std::uint64_t next = count_.fetch_add(1) + 1;
  if (!saver_.joinable()) {
    write_current();
    return next;
  }
  {
    // Held by the saving thread only to read or change the two numbers, never during a write.
    std::lock_guard lock(save_mutex_);
    ++saves_asked_;
  }
  save_wanted_.notify_one();
  return next;
}

std::uint64_t SlapCounter::get() const { return count_.load(); }

void SlapCounter::reset() {
  count_.store(0);
  write_current();
}

void SlapCounter::flush() {
  std::unique_lock lock(save_mutex_);
  const std::uint64_t owed = saves_asked_;
  save_done_.wait(lock, [&] { return saves_done_ >= owed; });
}

void SlapCounter::save_loop() {
  std::unique_lock lock(save_mutex_);
  for (;;) {
    save_wanted_.wait(lock, [&] { return saves_done_ != saves_asked_ || stopping_; });
    if (saves_done_ == saves_asked_)
      return; // stopping, and nothing is owed
    // The write reads the count after this, so it holds every change asked for so far.
    const std::uint64_t asked = saves_asked_;
    lock.unlock();
    write_current();
    lock.lock();
    saves_done_ = asked;
    save_done_.notify_all();
  }
}

void SlapCounter::write_current() {
  // Writers are serialised and each writes the value in memory at that moment, so the file
  // always ends with the latest count even when a slap and a reset race.
  std::lock_guard lock(write_mutex_);
  write_(path_, std::to_string(count_.load()));
}

} // namespace thudwick
