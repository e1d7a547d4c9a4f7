#include "common/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryBehind) {
  test::TempDir dir;
  const auto target = dir / "settings.json";
  test::write_file(target, "old content that is longer");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(test::read_file(target), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  test::TempDir dir;
  // The target's folder does not exist: nothing can be written, nothing is lost.
  EXPECT_FALSE(write_file_atomically(dir / "missing" / "slap_count.txt", "1"));
  // A target that is a folder cannot be replaced by a file either.
  std::filesystem::create_directory(dir / "taken");
  test::write_file(dir / "taken" / "inside", "keep");
  EXPECT_FALSE(write_file_atomically(dir / "taken", "x"));
  EXPECT_EQ(test::read_file(dir / "taken" / "inside"), "keep");
}

} // namespace
} // namespace thudwick
