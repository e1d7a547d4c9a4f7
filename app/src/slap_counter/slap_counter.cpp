#include "slap_counter/slap_counter.h"

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/text.h"

#include <charconv>
#include <string>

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

std::uint64_t SlapCounter::increment() {
  // Wraps to 0 after the largest value, as unsigned arithmetic does.
  const std::uint64_t next = count_.fetch_add(1) + 1;
  write_current();
  return next;
}

std::uint64_t SlapCounter::get() const { return count_.load(); }

void SlapCounter::reset() {
  count_.store(0);
  write_current();
}

void SlapCounter::write_current() {
  // Writers are serialised and each writes the value in memory at that moment, so the file
  // always ends with the latest count even when a slap and a reset race.
  std::lock_guard lock(write_mutex_);
  write_file_atomically(path_, std::to_string(count_.load()));
}

} // namespace thudwick
