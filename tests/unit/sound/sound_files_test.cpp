#include "sound/sound_files.h"

#include "common/atomic_file.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace thudwick {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    out.push_back(p.filename().string());
  return out;
}

/// The copy's outcome as the new name and the error, each maybe absent.
struct Copied {
  std::optional<std::string> name;
  std::optional<std::string> error;
};

Copied copied(Result<std::optional<std::string>> result) {
  if (!result)
    return {std::nullopt, std::move(result).error()};
  return {std::move(result).value(), std::nullopt};
}

TEST(IsSupportedAudioFile, ByExtensionOfTheLastComponentOnly) {
  const struct {
    const char* path;
    bool audio;
  } cases[] = {
      {"a.wav", true},         {"SONG.MP3", true},    {"x.Flac", true},
      {"a.ogg", true},         {"dir/a.b.mp3", true}, {"dir.mp3/a.txt", false},
      {"song.mp3.txt", false}, {".mp3", false},       {"mp3", false},
      {"a.", false},           {"a.opus", false},     {"a.m4a", false},
      {"a.\xFFmp3", false},    {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_supported_audio_file(c.path), c.audio) << c.path;
}

TEST(SortedAudioFiles, OwnFilesByteOrderLinksFollowed) {
  TempDir dir;
  for (const char* name : {"b.mp3", "A.mp3", "a.mp3", "x10.wav", "x2.wav", "B.ogg", "notes.txt"})
    write_file(dir / name, "data");
  fs::create_directory(dir / "folder.mp3");     // a folder is not a file
  write_file(dir / "sub" / "deep.mp3", "data"); // nor are the files below it
  write_file(dir.path().parent_path() / (dir.path().filename().string() + "-target.wav"), "x");
  fs::create_symlink(dir.path().parent_path() / (dir.path().filename().string() + "-target.wav"),
                     dir / "link.wav");
  fs::create_symlink(dir / "missing.wav", dir / "dangling.wav");
  EXPECT_EQ(names(sorted_audio_files(dir.path())),
            (std::vector<std::string>{"A.mp3", "B.ogg", "a.mp3", "b.mp3", "link.wav", "x10.wav",
                                      "x2.wav"}));
  fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-target.wav"));
}

TEST(SortedAudioFiles, MissingOrNotAFolderIsEmpty) {
  TempDir dir;
  write_file(dir / "file.mp3", "data");
  EXPECT_TRUE(sorted_audio_files(dir / "missing").empty());
  EXPECT_TRUE(sorted_audio_files(dir / "file.mp3").empty());
  // Listed at the NUL, it would be `dir` itself.
  EXPECT_TRUE(
      sorted_audio_files(fs::path(dir.path().string() + std::string(1, '\0') + "x")).empty());
}

/// A name as the listing shows it: each bad part of the bytes as U+FFFD.
const std::string kShown = "\xEF\xBF\xBD";

TEST(FindListedEntry, TheExactNameFirstElseTheOneAudioFileThatReadsSo) {
  TempDir dir;
  const std::string files[] = {"a.mp3",
                               "bad\xFF\xFE"
                               "utf8.wav",
                               "twin\xFF.wav",
                               "twin\xFE.wav",
                               "real" + kShown + ".wav",
                               "real\xFF.wav",
                               "odd\xFE.wav",
                               "note\xFF.txt",
                               "sub/y.wav",
                               "sub/deep\xFF.wav"};
  for (const std::string& name : files)
    write_file(dir / name, "x");
  fs::create_directory(dir / "odd\xFF.wav"); // reads alike, but no listing shows a folder
  const std::string nul(1, '\0');
  const struct {
    std::string name;
    std::optional<std::string> entry; // the entry's own name, or none
  } cases[] = {
      {"a.mp3", "a.mp3"},
      {"sub", "sub"}, // the exact name, whatever it is
      {"bad" + kShown + kShown + "utf8.wav", "bad\xFF\xFE"
                                             "utf8.wav"},
      {"real" + kShown + ".wav", "real" + kShown + ".wav"}, // a name that is text comes first
      {"odd" + kShown + ".wav", "odd\xFE.wav"},
      {"twin" + kShown + ".wav", std::nullopt}, // two files read so: neither is meant
      {"note" + kShown + ".txt", std::nullopt}, // not listed
      {"deep" + kShown + ".wav", std::nullopt}, // listed only in the folder below
      {"missing.wav", std::nullopt},
      {"a.mp3" + nul + "x", std::nullopt},
      {"a.mp3" + nul, std::nullopt},
      {".." + nul, std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"sub/y.wav", std::nullopt},
      {"sub/", std::nullopt},
      {"/", std::nullopt},
      {(dir / "a.mp3").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_listed_entry(dir.path(), c.name);
    SCOPED_TRACE(testing::PrintToString(c.name));
    ASSERT_EQ(found.has_value(), c.entry.has_value());
    if (found) {
      EXPECT_EQ(found->parent_path(), dir.path());
      EXPECT_EQ(found->filename().native(), *c.entry);
    }
  }
  // A folder path cut at a NUL would be another folder.
  EXPECT_FALSE(find_listed_entry(dir.path().string() + nul + "x", "a.mp3"));
}

TEST(ReadRegularFile, TheWholeRegularFileElseWhyNot) {
  TempDir dir;
  write_file(dir / "real.wav", "riff");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  const std::string nul(1, '\0');
  const struct {
    std::string path;
    const char* error; // nullptr: read
  } cases[] = {
      {(dir / "real.wav").string(), nullptr},
      {(dir / "pipe.mp3").string(), "not a regular file (a named pipe)"},
      {(dir / "missing.wav").string(), "No such file or directory"},
      // Cut at the NUL, the path would be real.wav; whole, it names no file.
      {(dir / "real.wav").string() + nul + "x", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_regular_file(c.path);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(std::string(read.value().begin(), read.value().end()), "riff");
    }
  }
}

TEST(CopyIntoPack, FreeNamesKeepStemAndExtensionCase) {
  TempDir dir;
  write_file(dir / "in" / "boom.MP3", "one");
  fs::create_directory(dir / "pack");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    const auto result = copied(copy_into_pack(dir / "in" / "boom.MP3", dir / "pack"));
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_TRUE(result.name);
    got.push_back(*result.name);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"boom.MP3", "boom_1.MP3", "boom_2.MP3"}));
  EXPECT_EQ(read_file(dir / "pack" / "boom_2.MP3"), "one");
}

TEST(CopyIntoPack, NeverReplacesOrWritesThroughWhatIsThere) {
  TempDir dir;
  write_file(dir / "in" / "a.wav", "new");
  write_file(dir / "pack" / "keep.txt", "old");
  fs::create_directory(dir / "pack" / "a.wav");                      // a folder takes the name
  fs::create_symlink(dir / "outside.wav", dir / "pack" / "a_1.wav"); // so does a dangling link
  write_file(dir / "pack" / "a_2.wav", "old");
  const auto result = copied(copy_into_pack(dir / "in" / "a.wav", dir / "pack"));
  ASSERT_TRUE(result.name) << result.error.value_or("");
  EXPECT_EQ(*result.name, "a_3.wav");
  EXPECT_EQ(read_file(dir / "pack" / "a_2.wav"), "old");
  EXPECT_FALSE(fs::exists(dir / "outside.wav"));
  EXPECT_EQ(read_file(dir / "pack" / "a_3.wav"), "new");
}

TEST(CopyIntoPack, RejectedSourceIsNothingAndMissingSourceAnError) {
  TempDir dir;
  write_file(dir / "notes.txt", "x");
  const auto skipped = copied(copy_into_pack(dir / "notes.txt", dir / "pack"));
  EXPECT_FALSE(skipped.name);
  EXPECT_FALSE(skipped.error);

  const auto missing = copied(copy_into_pack(dir / "missing.mp3", dir.path()));
  EXPECT_FALSE(missing.name);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error,
            "Failed to copy '" + (dir / "missing.mp3").string() + "': No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing.mp3"));

  // Cut at the NUL, the path would be notes.txt; whole, it names no file, as a missing one.
  fs::create_directory(dir / "pack");
  const std::string cut = (dir / "notes.txt").string() + std::string(1, '\0') + ".mp3";
  const auto nul = copied(copy_into_pack(cut, dir / "pack"));
  EXPECT_FALSE(nul.name);
  EXPECT_EQ(nul.error, "Failed to copy '" + cut + "': No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir / "pack"));
}

TEST(CopyIntoPack, TargetFolderThatCannotTakeFilesIsACopyError) {
  TempDir dir;
  write_file(dir / "a.mp3", "x");
  write_file(dir / "plain-file", "x");
  const auto result = copied(copy_into_pack(dir / "a.mp3", dir / "plain-file"));
  EXPECT_FALSE(result.name);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Failed to copy '" + (dir / "a.mp3").string() + "': Not a directory");
}

/// The names in a folder, hidden ones too.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CopyIntoPack, ACopyCutShortLeavesNothingUnderAnAudioName) {
  TempDir dir;
  // 4 MiB of sound; the copying process may write 1 MiB per file.
  write_file(dir / "big.wav", std::string(4 << 20, 'x'));
  const struct {
    const char* what;
    bool killed; // by the limit itself (SIGXFSZ), as a kill would; else its write fails
  } cases[] = {{"killed half-way", true}, {"failing half-way", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pack = dir / (c.killed ? "killed" : "failing");
    fs::create_directory(pack);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      const rlimit small{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setrlimit(RLIMIT_FSIZE, &small);
      if (!c.killed)
        ::signal(SIGXFSZ, SIG_IGN);
      const auto result = copied(copy_into_pack(dir / "big.wav", pack));
      const bool as_expected =
          !result.name &&
          result.error == "Failed to copy '" + (dir / "big.wav").string() + "': File too large";
      ::_exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
      // Only the hidden temporary is left, which no listing shows and the next start removes.
      EXPECT_TRUE(sorted_audio_files(pack).empty());
      const auto left = entries(pack);
      ASSERT_EQ(left.size(), 1U);
      EXPECT_TRUE(is_atomic_temporary_name(left[0], kCopyTemporaryName)) << left[0];
      EXPECT_EQ(remove_copy_leftovers(pack), 1);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy error as expected";
    }
    EXPECT_EQ(entries(pack), std::vector<std::string>{});
  }
}

TEST(RemoveCopyLeftovers, AFolderPathHoldingANulIsNoFolder) {
  TempDir dir;
  fs::path temp;
  const int fd = create_atomic_temporary(dir.path(), kCopyTemporaryName, 0666, temp);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(remove_copy_leftovers(dir.path().string() + std::string(1, '\0') + "x"), 0);
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(remove_copy_leftovers(dir.path()), 1);
}

/// A listening Unix socket bound at `path`; the descriptor, closed by the caller.
int bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
  return fd;
}

TEST(CopyIntoPack, OnlyRegularFilesAreCopiedAndNothingElseWaits) {
  TempDir dir;
  fs::create_directory(dir / "pack");
  write_file(dir / "real.wav", "riff");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  const int socket_fd = bind_socket(dir / "sock.mp3");
  fs::create_symlink("/dev/null", dir / "null.mp3");
  fs::create_symlink(dir / "pipe.mp3", dir / "to-pipe.ogg");
  fs::create_symlink(dir / "real.wav", dir / "to-real.wav");

  const struct {
    const char* source;
    const char* reason; // nullptr: copied
  } cases[] = {
      {"pipe.mp3", "not a regular file (a named pipe)"},
      {"to-pipe.ogg", "not a regular file (a named pipe)"},
      {"sock.mp3", "not a regular file (a socket)"},
      {"null.mp3", "not a regular file (a character device)"},
      {"to-real.wav", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const fs::path source = dir / c.source;
    auto copying = std::async(std::launch::async,
                              [&] { return copied(copy_into_pack(source, dir / "pack")); });
    if (copying.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Stuck opening the pipe: a writer that goes away at once lets it finish.
      const int writer = ::open((dir / "pipe.mp3").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0)
        ::close(writer);
      ADD_FAILURE() << "the copy waited on its source";
    }
    const Copied result = copying.get();
    if (c.reason) {
      EXPECT_FALSE(result.name);
      EXPECT_EQ(result.error.value_or(""), "Failed to copy '" + source.string() + "': " + c.reason);
    } else {
      EXPECT_FALSE(result.error) << *result.error;
      EXPECT_EQ(result.name.value_or(""), c.source);
      EXPECT_EQ(read_file(dir / "pack" / c.source), "riff");
    }
  }
  // A refused source leaves nothing behind in the pack.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pack"), fs::directory_iterator()), 1);
  ::close(socket_fd);
}

} // namespace
} // namespace thudwick
