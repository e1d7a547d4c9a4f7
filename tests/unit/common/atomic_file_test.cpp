/*
 * Exercises write_file_atomically and remove_atomic_leftovers on real files in temporary folders.
 * Each test sets up a TempDir and, as needed, existing files, permission modes, symbolic links or
 * a umask. It then calls the function under test and checks the content, the permission bits and
 * the folder listing, so that any temporary file left behind shows up. names_in and mode_of read
 * the results back, and ScopedUmask restores the process umask at the end of each case so that no
 * case's mask leaks into the next one.
 */
#include "common/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

// Collects bare file names into a set, so the comparison ignores directory order;
// directory_iterator throws if the folder does not exist.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits. If stat fails, the test is marked failed and the zero-initialised struct yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0) << path;
  return file.st_mode & 07777;
}

/// Sets the process umask for one scope.
class ScopedUmask {
public:
  // umask returns the mask it replaces, and the destructor puts that mask back; copying is deleted
  // so that the restore happens only once.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t previous_;
};

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryBehind) {
  test::TempDir dir;
  const auto target = dir / "settings.json";
  // The old content is longer than the new, so reading back exactly "new" shows the file was
  // replaced whole and not overwritten in place.
  test::write_file(target, "old content that is longer");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(test::read_file(target), "new");
  // Only the target is left, so the temporary file used for the write did not stay in the folder.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  test::TempDir dir;
  // The target's folder does not exist: nothing can be written, nothing is lost.
  EXPECT_FALSE(write_file_atomically(dir / "missing" / "slap_count.txt", "1"));
  // A target that is a folder cannot be replaced by a file either.
  std::filesystem::create_directory(dir / "taken");
  test::write_file(dir / "taken" / "inside", "keep");
  // Reading inside afterwards shows that the failed write neither removed nor replaced the folder.
  EXPECT_FALSE(write_file_atomically(dir / "taken", "x"));
  EXPECT_EQ(test::read_file(dir / "taken" / "inside"), "keep");
}

TEST(AtomicFile, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  struct Case {
    const char* what;
    std::optional<mode_t> existing; // none: the file is new
    mode_t umask;
    mode_t expected;
  };
  // An existing file keeps its mode whatever the umask is. A new file gets 0666 with the umask
  // cleared: 0666 & ~022 = 0644, 0666 & ~077 = 0600 and 0666 & ~002 = 0664.
  const Case cases[] = {
      {"private file", 0600, 022, 0600},
      {"group-readable file", 0640, 077, 0640},
      {"read-only file", 0444, 022, 0444},
      {"new file, usual umask", std::nullopt, 022, 0644},
      {"new file, strict umask", std::nullopt, 077, 0600},
      {"new file, group-writable umask", std::nullopt, 002, 0664},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto target = dir / "settings.json";
    if (c.existing) {
      test::write_file(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    // The mask is set after the existing file was made and chmod-ed, so that file's mode comes
    // from chmod alone; it is restored when the iteration ends.
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(write_file_atomically(target, "new")) << c.what;
    EXPECT_EQ(test::read_file(target), "new") << c.what;
    EXPECT_EQ(mode_of(target), c.expected) << c.what;
  }
}

TEST(AtomicFile, ALinkedTargetStaysALinkAndItsFileIsReplacedBesideIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links; // (link in cfg, what it points at)
    bool file_exists;
  };
  // The real file always lives at dotfiles/settings.json.
  const Case cases[] = {
      {"absolute link", {{"cfg/settings.json", "@/dotfiles/settings.json"}}, true},
      {"relative link", {{"cfg/settings.json", "../dotfiles/settings.json"}}, true},
      {"chain of links",
       {{"cfg/settings.json", "cfg/middle.json"}, {"cfg/middle.json", "@/dotfiles/settings.json"}},
       true},
      {"link to a file not made yet", {{"cfg/settings.json", "@/dotfiles/settings.json"}}, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::create_directories(dir / "cfg");
    fs::create_directories(dir / "dotfiles");
    const auto real = dir / "dotfiles" / "settings.json";
    if (c.file_exists) {
      test::write_file(real, "old");
      ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    }
    for (const auto& [link, to] : c.links) {
      // A leading "@" marks a path under the temp folder, and a leading "cfg/" is also joined to
      // the temp folder. Any other text is used as written, relative to the link's own folder, so
      // "../dotfiles/settings.json" from cfg reaches dotfiles/settings.json.
      const fs::path pointee = to.front() == '@'
                                   ? fs::path(dir.path().string() + to.substr(1))
                                   : fs::path(to.rfind("cfg/", 0) == 0 ? dir / to : fs::path(to));
      // create_symlink does not need its pointee to exist, so a chain's first link can be made
      // before middle.json, and in the last case the link dangles until the write.
      fs::create_symlink(pointee, dir / link);
    }
    const auto target = dir / "cfg" / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "new")) << c.what;
    // The target must still be a link after the write, so the write went through to the file the
    // chain ends at.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target))) << c.what;
    EXPECT_EQ(test::read_file(real), "new") << c.what;
    if (c.file_exists) {
      EXPECT_EQ(mode_of(real), 0600U) << c.what;
    }
    // The new file is made beside the real file and not beside the link, so dotfiles ends up
    // holding only settings.json, with its 0600 mode kept.
    EXPECT_EQ(names_in(dir / "dotfiles"), std::set<std::string>{"settings.json"}) << c.what;
    for (const auto& name : names_in(dir / "cfg"))
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "cfg" / name))) << c.what << ' ' << name;
  }
}

TEST(AtomicFile, LeftoversOfOurOwnPatternAloneAreRemoved) {
  test::TempDir dir;
  test::TempDir elsewhere;
  const auto cfg = dir / "cfg";
  // The test expects only a dot, the target name, a dot and exactly six letters or digits to
  // count. The names ending AbC12 (five), AbC1234 (seven) and ab-123 (with a hyphen) stay, and so
  // does every name built on another target or without the leading dot.
  for (const char* name : {".settings.json.AbC123", ".settings.json.zzzzzz", ".settings.json.AbC12",
                           ".settings.json.AbC1234", ".settings.json.ab-123", "settings.json",
                           ".slap_count.txt.abcdef", "settings.json.abcdef", "notes.txt"})
    test::write_file(cfg / name, "x");
  // "folder" is six letters, so this name has the removable form, but it is a directory and must
  // be kept.
  fs::create_directories(cfg / ".settings.json.folder");
  // A link of that name is not our file, and what it points at is left alone.
  test::write_file(elsewhere / "precious", "keep");
  // "linked" also has the six-letter form, but the entry is a link, so neither it nor precious may
  // be removed.
  fs::create_symlink(elsewhere / "precious", cfg / ".settings.json.linked");
  // The same names in another folder are none of this cleaning's business.
  test::write_file(elsewhere / ".settings.json.AbC123", "x");

  // The return value counts removed entries; only .settings.json.AbC123 and .settings.json.zzzzzz
  // go, which gives 2.
  EXPECT_EQ(remove_atomic_leftovers(cfg, "settings.json"), 2);
  EXPECT_EQ(names_in(cfg),
            (std::set<std::string>{".settings.json.AbC12", ".settings.json.AbC1234",
                                   ".settings.json.ab-123", "settings.json",
                                   ".slap_count.txt.abcdef", "settings.json.abcdef", "notes.txt",
                                   ".settings.json.folder", ".settings.json.linked"}));
  EXPECT_EQ(test::read_file(elsewhere / "precious"), "keep");
  EXPECT_TRUE(fs::exists(elsewhere / ".settings.json.AbC123"));
  // .slap_count.txt.abcdef is the one leftover for that target name.
  EXPECT_EQ(remove_atomic_leftovers(cfg, "slap_count.txt"), 1);
  // A folder that does not exist gives a count of 0 and not an error.
  EXPECT_EQ(remove_atomic_leftovers(dir / "missing", "settings.json"), 0);
}

TEST(AtomicFile, ALeftoverOfAnotherUserIsKept) {
  // Giving a file to another user needs root, so the test skips otherwise; 4242 only has to differ
  // from root's own id.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give the file to another user";
  test::TempDir dir;
  const auto planted = dir / ".settings.json.AbC123";
  test::write_file(planted, "x");
  ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
  EXPECT_EQ(remove_atomic_leftovers(dir.path(), "settings.json"), 0);
  EXPECT_TRUE(fs::exists(planted));
}

} // namespace
} // namespace thudwick
