// The single-instance hand-over inside one process: claims handed to a running server whose
// event loop is not running, a socket left behind by a crashed instance, the private runtime
// folder, files planted by another user, and what one connection may cost the running one.

#include "platform/qt/single_instance.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace thudwick::test {
namespace {

namespace fs = std::filesystem;

/// Sets (or, with none, unsets) one environment variable for a scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) // NOLINT(concurrency-mt-unsafe)
      previous_ = old;
    if (value)
      setenv(name, value->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    else
      unsetenv(name); // NOLINT(concurrency-mt-unsafe)
  }
  ~ScopedEnv() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    else
      unsetenv(name_); // NOLINT(concurrency-mt-unsafe)
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> previous_;
};

bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

InstancePaths paths_in(const TempDir& dir) {
  return {QString::fromStdString((dir / "i.sock").string()),
          QString::fromStdString((dir / "i.lock").string())};
}

/// A plain client of the instance socket, as any process of the user could open one.
int raw_connect(const InstancePaths& paths) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                paths.socket.toLocal8Bit().constData());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  return fd;
}

/// True once the other end has closed the connection.
bool closed_by_peer(int fd) {
  pollfd one{fd, POLLIN, 0};
  if (::poll(&one, 1, 0) <= 0)
    return false;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SingleInstance, PathsAreNamedAfterTheIdentifierTheUserAndTheRuntimeFolder) {
  TempDir runtime;
  ScopedEnv scoped("XDG_RUNTIME_DIR", runtime.path().string());
  std::string error;
  std::optional<InstancePaths> paths = instance_paths("com.thudwick.desktop", error);
  ASSERT_TRUE(paths) << error;
  const std::string base =
      runtime.path().string() + "/com.thudwick.desktop-" + std::to_string(::getuid());
  EXPECT_EQ(paths->socket.toStdString(), base + ".sock");
  EXPECT_EQ(paths->lock.toStdString(), base + ".lock");
}

TEST(SingleInstance, WithoutAPrivateRuntimeFolderAFolderOfTheUsersOwnIsUsed) {
  enum class Where { temporary, cache, refused };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(const TempDir&)> runtime_dir; // XDG_RUNTIME_DIR
    std::function<void(const fs::path&)> before; // on the folder in the temporary folder
    bool root_only;
    Where where;
    std::function<void(const fs::path&)> cache_before = [](const fs::path&) {}; // on the cache
  };
  auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"variable unset", [](const TempDir&) { return std::nullopt; }, nothing, false,
       Where::temporary},
      {"variable relative", [](const TempDir&) { return std::string("run/user"); }, nothing, false,
       Where::temporary},
      {"variable names a folder of another user",
       [](const TempDir& t) {
         fs::create_directories(t / "theirs");
         EXPECT_EQ(::chown((t / "theirs").c_str(), 4242, 4242), 0);
         return (t / "theirs").string();
       },
       nothing, true, Where::temporary},
      {"own folder left open to others", [](const TempDir&) { return std::nullopt; },
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all |
                                     fs::perms::others_read | fs::perms::others_exec);
       },
       false, Where::temporary},
      // Another user can take the name first; the start goes on in the user's own cache.
      {"folder planted by another user", [](const TempDir&) { return std::nullopt; },
       [](const fs::path& folder) {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all);
         EXPECT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
       },
       true, Where::cache},
      {"a link in the folder's place", [](const TempDir&) { return std::nullopt; },
       [](const fs::path& folder) {
         fs::create_directories(folder.parent_path() / "elsewhere");
         fs::permissions(folder.parent_path() / "elsewhere", fs::perms::owner_all);
         fs::create_symlink(folder.parent_path() / "elsewhere", folder);
       },
       false, Where::cache},
      {"a file in the folder's place", [](const TempDir&) { return std::nullopt; },
       [](const fs::path& folder) { write_file(folder, ""); }, false, Where::cache},
      {"a link in the cache where the program's folder goes",
       [](const TempDir&) { return std::nullopt; },
       [](const fs::path& folder) { write_file(folder, ""); }, false, Where::refused,
       [](const fs::path& cache) {
         fs::create_directories(cache.parent_path() / "elsewhere");
         fs::create_symlink(cache.parent_path() / "elsewhere", cache / "com.thudwick.desktop");
       }},
  };
  // The folder is named after the user; a clean start shows the name.
  TempDir probe;
  std::string name;
  {
    ScopedEnv tmpdir("TMPDIR", probe.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    std::string error;
    ASSERT_TRUE(instance_paths("x", error)) << error;
    for (const auto& entry : fs::directory_iterator(probe.path()))
      name = entry.path().filename().string();
  }
  ASSERT_EQ(name.rfind("runtime-", 0), 0U) << name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root_only && ::getuid() != 0)
      continue;
    TempDir temp;
    const fs::path folder = temp / name;
    c.before(folder);
    const fs::path cache = temp / "cache";
    fs::create_directories(cache);
    c.cache_before(cache);
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir(temp));
    std::string error;
    std::optional<InstancePaths> paths = instance_paths("com.thudwick.desktop", error);
    if (c.where == Where::refused) {
      EXPECT_FALSE(paths);
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(fs::is_empty(temp / "elsewhere")) << "nothing is made through the link";
      continue;
    }
    ASSERT_TRUE(paths) << error;
    const fs::path expected =
        c.where == Where::temporary ? folder : cache / "com.thudwick.desktop" / "runtime";
    const fs::path used = fs::path(paths->socket.toStdString()).parent_path();
    EXPECT_EQ(used, expected);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(used)));
    EXPECT_EQ(mode_of(used), 0700U) << "no one else may enter it";
    // Every start of the user's agrees on it, so that one instance runs.
    std::optional<InstancePaths> again = instance_paths("com.thudwick.desktop", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->socket, paths->socket);
  }
}

TEST(SingleInstance, FoldersLeftByAKillAtTheSocketsRenameAreRemoved) {
  TempDir runtime;
  const InstancePaths paths = paths_in(runtime);
  // What a kill between binding and renaming leaves: an empty folder, or one holding the
  // socket nobody listens on any more. Only old ones of ours go; a fresh one may be another
  // program's listen in progress.
  auto made = [&](const char* name, bool with_socket, bool old) {
    const fs::path folder = runtime / name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    if (with_socket) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / "s").c_str());
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    if (old) {
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    return folder;
  };
  const fs::path empty = made(".Ab3dE9", false, true);
  const fs::path with_socket = made(".x7YzQ2", true, true);
  const fs::path fresh = made(".fResH1", false, false);
  const fs::path other_name = made(".notours", false, true);
  const fs::path with_file = made(".WiFil3", false, true);
  write_file(with_file / "s", "a file, not a socket");
  const timespec old_times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, with_file.c_str(), old_times, 0), 0);
  fs::path theirs;
  if (::getuid() == 0) {
    theirs = made(".Th3irs", false, true);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
  }

  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  ASSERT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(with_socket));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_TRUE(fs::exists(with_file / "s"));
  if (!theirs.empty()) {
    EXPECT_TRUE(fs::exists(theirs)) << "another user's folder is left alone";
  }
  // The running instance makes no such folder of its own.
  for (const auto& entry : fs::directory_iterator(runtime.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "i.sock" || name == "i.lock" || entry.path() == fresh ||
                entry.path() == other_name || entry.path() == with_file || entry.path() == theirs)
        << name;
  }
}

TEST(SingleInstance, FilesPlantedInTheSharedTemporaryFolderDoNotStopAStart) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  // What another user could leave in the shared folder under the names of a shared layout: a
  // lock naming a live process and a socket file.
  const std::string base = (temp / ("com.thudwick.desktop-" + std::to_string(::getuid()))).string();
  QLockFile planted(QString::fromStdString(base + ".lock"));
  ASSERT_TRUE(planted.tryLock(0));
  write_file(base + ".sock", "");
  if (::getuid() == 0) {
    ASSERT_EQ(::chown((base + ".lock").c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chown((base + ".sock").c_str(), 4242, 4242), 0);
  }

  std::string error;
  std::optional<InstancePaths> paths = instance_paths("com.thudwick.desktop", error);
  ASSERT_TRUE(paths) << error;
  std::unique_ptr<SingleInstanceServer> server;
  EXPECT_EQ(SingleInstanceServer::claim(*paths, {{"thudwick"}, "/"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  EXPECT_TRUE(server);
}

TEST(SingleInstance, LaterClaimsHandOverWhileTheRunningOnesLoopIsNotRunning) {
  TempDir runtime;
  const InstancePaths paths = paths_in(runtime);
  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  ASSERT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/first"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  std::vector<SecondStart> received;
  server->set_handler([&](const SecondStart& start) { received.push_back(start); });

  // Nothing runs the running instance's event loop here, as when it is busy or still starting:
  // each later start hands over and is done all the same.
  const std::vector<SecondStart> starts = {
      {{"thudwick", "--an arg"}, "/elsewhere"},
      {{"thudwick", "\xff\xfe not UTF-8"}, "/"},
      {{}, "/third"},
  };
  for (const auto& start : starts) {
    std::string later_error;
    std::unique_ptr<SingleInstanceServer> none;
    EXPECT_EQ(SingleInstanceServer::claim(paths, start, none, later_error),
              SingleInstanceServer::Claim::handed_over)
        << later_error;
    EXPECT_FALSE(none);
  }
  EXPECT_TRUE(received.empty());

  // Once its loop runs again, the running instance takes every start, in order.
  ASSERT_TRUE(spin_until([&] { return received.size() == starts.size(); }))
      << received.size() << " received";
  EXPECT_EQ(received[0], starts[0]);
  EXPECT_EQ(received[1].args.size(), 2U) << "bytes that are not UTF-8 are replaced, not lost";
  EXPECT_EQ(received[2], starts[2]);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsRemoved) {
  TempDir runtime;
  const auto socket_path = runtime / "i.sock";
  // A bound socket whose process is gone: the file stays and nobody accepts on it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket_path));

  const InstancePaths paths = paths_in(runtime);
  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  EXPECT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  EXPECT_TRUE(server);
  // The socket is private to the user.
  const auto permissions = std::filesystem::status(socket_path).permissions();
  EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

/// Binds a socket at `path` and closes it, as a crashed instance leaves one; through the
/// folder's descriptor, since the path may be longer than an address holds.
void leave_dead_socket(const fs::path& path) {
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0) << path;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                path.filename().c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
  ::close(folder);
}

TEST(SingleInstance, ARuntimeFolderDeepInALongHomeServesAndHandsOver) {
  // No runtime folder of the session's, the one in the shared temporary folder taken: the
  // folder is in the user's cache, and in a long home its socket's path is longer than a
  // socket address holds.
  TempDir temp;
  const fs::path home = temp / std::string(60, 'h') / std::string(60, 'o');
  fs::create_directories(home);
  TempDir probe;
  std::string user_folder;
  {
    ScopedEnv tmpdir("TMPDIR", probe.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    std::string error;
    ASSERT_TRUE(instance_paths("x", error)) << error;
    user_folder = fs::directory_iterator(probe.path())->path().filename().string();
  }
  write_file(temp / user_folder, "taken");
  ScopedEnv tmpdir("TMPDIR", temp.path().string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv home_env("HOME", home.string());
  std::string error;
  const std::optional<InstancePaths> paths = instance_paths("com.thudwick.desktop", error);
  ASSERT_TRUE(paths) << error;
  const fs::path socket = paths->socket.toStdString();
  ASSERT_EQ(socket.parent_path(), home / ".cache" / "com.thudwick.desktop" / "runtime");
  ASSERT_GT(socket.string().size(), sizeof(sockaddr_un::sun_path));

  // A crashed instance's socket, and a folder a kill at a socket's rename left long ago.
  leave_dead_socket(socket);
  const fs::path leftover = socket.parent_path() / ".Ab3dE9";
  fs::create_directories(leftover);
  fs::permissions(leftover, fs::perms::owner_all);
  leave_dead_socket(leftover / "s");
  const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), old, 0), 0);

  std::unique_ptr<SingleInstanceServer> server;
  ASSERT_EQ(SingleInstanceServer::claim(*paths, {{"thudwick"}, "/first"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  EXPECT_FALSE(fs::exists(leftover)) << "the leftover is removed";
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket))) << "the socket is in the same folder";
  EXPECT_EQ(mode_of(socket), 0600U);
  std::vector<SecondStart> received;
  server->set_handler([&](const SecondStart& start) { received.push_back(start); });

  std::unique_ptr<SingleInstanceServer> none;
  EXPECT_EQ(SingleInstanceServer::claim(*paths, {{"thudwick", "again"}, "/second"}, none, error),
            SingleInstanceServer::Claim::handed_over)
      << error;
  ASSERT_TRUE(spin_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<SecondStart>{{{"thudwick", "again"}, "/second"}}));

  // The running instance takes its socket away when it ends, and the next start is primary.
  server.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  EXPECT_EQ(SingleInstanceServer::claim(*paths, {{"thudwick"}, "/third"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
}

TEST(SingleInstance, AFileOfAnotherUserIsNeitherUsedNorRemoved) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to give the file to another user";
  for (const char* name : {"i.sock", "i.lock"}) {
    SCOPED_TRACE(name);
    TempDir runtime;
    const auto planted = runtime / name;
    write_file(planted, "");
    ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
    std::unique_ptr<SingleInstanceServer> server;
    std::string error;
    EXPECT_EQ(SingleInstanceServer::claim(paths_in(runtime), {{"thudwick"}, "/"}, server, error),
              SingleInstanceServer::Claim::failed);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(planted));
  }
}

TEST(SingleInstance, WhatOneConnectionMaySendAndHowLongItMayStayAreBounded) {
  TempDir runtime;
  const InstancePaths paths = paths_in(runtime);
  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  ASSERT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  std::vector<SecondStart> received;
  server->set_handler([&](const SecondStart& start) { received.push_back(start); });

  // A megabyte without a line end: the connection is dropped long before its end.
  const int flood = raw_connect(paths);
  ASSERT_GE(flood, 0);
  std::atomic<bool> flood_cut{false};
  std::thread writer([&] {
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
      if (::send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
        flood_cut = true;
        return;
      }
  });
  EXPECT_TRUE(spin_until([&] { return flood_cut.load(); })) << "the flood was read to its end";
  if (!flood_cut)
    ::shutdown(flood, SHUT_RDWR); // let the writer end
  writer.join();
  ::close(flood);

  // Idle connections: as many as are read at once stay until their time is up; each one past
  // that takes the place of the oldest.
  constexpr int kExtra = 4;
  std::vector<int> idle;
  for (int i = 0; i < SingleInstanceServer::kMaxConnections + kExtra; ++i) {
    idle.push_back(raw_connect(paths));
    ASSERT_GE(idle.back(), 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  auto closed = [&] {
    int count = 0;
    for (int fd : idle)
      count += closed_by_peer(fd) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(spin_until([&] { return closed() >= kExtra; }));
  EXPECT_EQ(closed(), kExtra) << "the connections within the limit are still open";
  for (int i = 0; i < kExtra; ++i)
    EXPECT_TRUE(closed_by_peer(idle[static_cast<std::size_t>(i)])) << "the oldest give way";

  // With the limit reached, a later start is still read, and at once.
  std::unique_ptr<SingleInstanceServer> crowded;
  EXPECT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/crowded"}, crowded, error),
            SingleInstanceServer::Claim::handed_over)
      << error;
  EXPECT_TRUE(spin_until([&] { return !received.empty(); }, 1000))
      << "the start was dropped for connections that send nothing";

  EXPECT_TRUE(spin_until([&] { return closed() == static_cast<int>(idle.size()); }))
      << "an idle connection is dropped when its time is up";
  for (int fd : idle)
    ::close(fd);
  received.clear();

  // None of it kept a proper start out.
  std::unique_ptr<SingleInstanceServer> none;
  EXPECT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/later"}, none, error),
            SingleInstanceServer::Claim::handed_over)
      << error;
  ASSERT_TRUE(spin_until([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<SecondStart>{{{"thudwick"}, "/later"}}));
}

} // namespace
} // namespace thudwick::test
