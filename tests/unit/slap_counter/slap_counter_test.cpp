#include "slap_counter/slap_counter.h"

#include "common/atomic_file.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace thudwick {
namespace {

TEST(SlapCountReader, Table) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"42", 42},
      {"  42\n", 42},
      {"+42", 42},
      {"-42", 0},
      {"4 2", 0},
      {"42.0", 0},
      {"+", 0},
      {"", 0},
      {"-", 0},
      {"++1", 0},
      {"1e3", 0},
      {"\xE2\x80\x83"
       "7\xE3\x80\x80",
       7},
      {"\xC2\xA0"
       "9\xC2\x85",
       9},
      {"\t\r\v\f12 ", 12},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 0},
      {"0007", 7},
      {"\xFF"
       "1",
       0},
      {"٣", 0}};
  for (auto [text, expected] : cases)
    EXPECT_EQ(parse_slap_count(text).value_or(0), expected) << '"' << text << '"';
}

TEST(SlapCounter, LoadsIncrementsAndWritesWithoutLineBreak) {
  test::TempDir dir;
  const auto folder = dir / "cfg";
  test::write_file(folder / "slap_count.txt", "7");
  auto counter = SlapCounter::load(folder);
  EXPECT_EQ(counter->get(), 7U);
  EXPECT_EQ(counter->increment(), 8U);
  counter->flush();
  EXPECT_EQ(test::read_file(folder / "slap_count.txt"), "8");
  counter->reset();
  EXPECT_EQ(counter->get(), 0U);
  EXPECT_EQ(test::read_file(folder / "slap_count.txt"), "0");
  EXPECT_EQ(counter->increment(), 1U);
}

TEST(SlapCounter, ALinkedPrivateCountFileStaysLinkedAndPrivate) {
  test::TempDir dir;
  const auto real = dir / "dotfiles" / "slap_count.txt";
  test::write_file(real, "41");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  std::filesystem::create_directories(dir / "cfg");
  std::filesystem::create_symlink("../dotfiles/slap_count.txt", dir / "cfg" / "slap_count.txt");

  auto counter = SlapCounter::load(dir / "cfg");
  EXPECT_EQ(counter->increment(), 42U);
  counter->flush();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "cfg" / "slap_count.txt"));
  EXPECT_EQ(test::read_file(real), "42");
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SlapCounter, LoadCreatesTheFolderButNoFile) {
  test::TempDir dir;
  const auto folder = dir / "a" / "b";
  auto counter = SlapCounter::load(folder);
  EXPECT_EQ(counter->get(), 0U);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "slap_count.txt"));
}

TEST(SlapCounter, UnwritableFileStillCountsAndKeepsOldContent) {
  test::TempDir dir;
  // The file's place is taken by a folder: every write fails.
  std::filesystem::create_directories(dir / "slap_count.txt");
  auto counter = SlapCounter::load(dir.path());
  EXPECT_EQ(counter->increment(), 1U);
  EXPECT_EQ(counter->increment(), 2U);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "slap_count.txt"));
}

TEST(SlapCounter, WrapsAfterTheLargestValue) {
  test::TempDir dir;
  test::write_file(dir / "slap_count.txt", "18446744073709551615");
  auto counter = SlapCounter::load(dir.path());
  EXPECT_EQ(counter->increment(), 0U);
  counter->flush();
  EXPECT_EQ(test::read_file(dir / "slap_count.txt"), "0");
}

TEST(SlapCounter, ConcurrentSlapsAndResetLeaveTheFileAtTheCountInMemory) {
  test::TempDir dir;
  auto counter = SlapCounter::load(dir.path());
  std::vector<std::thread> slappers;
  std::vector<std::vector<std::uint64_t>> seen(4);
  for (int t = 0; t < 4; ++t)
    slappers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        seen[t].push_back(counter->increment());
    });
  for (auto& s : slappers)
    s.join();
  std::set<std::uint64_t> distinct;
  for (const auto& list : seen)
    distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), 200U) << "every returned count is distinct";
  EXPECT_EQ(counter->get(), 200U);
  counter->flush();
  EXPECT_EQ(test::read_file(dir / "slap_count.txt"), "200");

  std::thread slapper([&] {
    for (int i = 0; i < 50; ++i)
      counter->increment();
  });
  std::thread resetter([&] {
    for (int i = 0; i < 10; ++i)
      counter->reset();
  });
  slapper.join();
  resetter.join();
  counter->flush();
  EXPECT_EQ(test::read_file(dir / "slap_count.txt"), std::to_string(counter->get()));
}

TEST(SlapCounter, OnlyARegularFileOfACountsSizeIsRead) {
  // Nothing but a regular file is read as the count, and the read never waits: a pipe nobody
  // writes to or a link to /dev/zero counts from 0 at once, and the next slap's write leaves
  // such a thing as it is.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> make;
    const char* pipe;    // in the folder: a pipe the read might wait on
    std::uint64_t count; // what loads
    bool needs_permissions = false;
  } cases[] = {
      {"a named pipe", [](const auto& file, const auto&) { test::make_fifo(file); },
       "cfg/slap_count.txt", 0},
      {"a link to a named pipe",
       [](const auto& file, const auto& dir) {
         test::make_fifo(dir / "pipe");
         test::make_link(file, dir / "pipe");
       },
       "pipe", 0},
      {"a link to /dev/zero",
       [](const auto& file, const auto&) { test::make_link(file, "/dev/zero"); }, nullptr, 0},
      {"a folder",
       [](const auto& file, const auto&) { std::filesystem::create_directories(file / "x"); },
       nullptr, 0},
      {"a count padded past any count's size",
       [](const auto& file, const auto&) { test::write_file(file, "7" + std::string(8192, ' ')); },
       nullptr, 0},
      {"a file that cannot be opened",
       [](const auto& file, const auto&) {
         test::write_file(file, "7");
         std::filesystem::permissions(file, std::filesystem::perms::none);
       },
       nullptr, 0, true},
      {"a link to a count in a dotfiles folder",
       [](const auto& file, const auto& dir) {
         test::write_file(dir / "dotfiles" / "slap_count.txt", "41");
         test::make_link(file, "../dotfiles/slap_count.txt");
       },
       nullptr, 41},
      {"a count with white space around it",
       [](const auto& file, const auto&) { test::write_file(file, " 9\n" + std::string(64, ' ')); },
       nullptr, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_permissions && ::geteuid() == 0)
      continue; // root opens any file
    test::TempDir dir;
    const auto file = dir / "cfg" / "slap_count.txt";
    std::filesystem::create_directories(dir / "cfg");
    c.make(file, dir.path());
    const std::filesystem::path fifo = c.pipe ? dir / c.pipe : std::filesystem::path();
    std::shared_ptr<SlapCounter> counter;
    ASSERT_TRUE(test::returns_in_time([&] { counter = SlapCounter::load(dir / "cfg"); }, fifo));
    EXPECT_EQ(counter->get(), c.count);
    const auto kind = std::filesystem::symlink_status(file).type();
    ASSERT_TRUE(test::returns_in_time(
        [&] {
          counter->increment();
          counter->flush();
        },
        fifo));
    EXPECT_EQ(counter->get(), c.count + 1);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind) << "left as it was";
  }
}

TEST(SlapCounter, ASlapNeverWaitsForTheDiskAndTheLatestCountIsSaved) {
  test::TempDir dir;
  const auto path = dir / "slap_count.txt";
  // A disk that holds every write until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  bool disk_free = false;
  std::vector<std::string> written;
  const auto free_disk = [&] {
    {
      std::lock_guard lock(mutex);
      disk_free = true;
    }
    changed.notify_all();
  };
  SlapCounter counter(path, 5, [&](const std::filesystem::path& target, std::string_view bytes) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return disk_free; });
    written.emplace_back(bytes);
    lock.unlock();
    return write_file_atomically(target, bytes);
  });

  auto slaps = std::async(std::launch::async, [&] {
    std::vector<std::uint64_t> counts;
    for (int i = 0; i < 3; ++i)
      counts.push_back(counter.increment());
    return counts;
  });
  const bool returned = slaps.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  free_disk(); // a counter that does wait must not hang the test
  EXPECT_TRUE(returned) << "a slap waited for the disk";
  EXPECT_EQ(slaps.get(), (std::vector<std::uint64_t>{6, 7, 8}));

  counter.flush();
  EXPECT_EQ(test::read_file(path), "8");
  std::lock_guard lock(mutex);
  EXPECT_LE(written.size(), 2U) << "slaps that come while a save waits share the next one";
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), "8");
}

} // namespace
} // namespace thudwick
