// The single-instance hand-over inside one process: a claim answered by a running server, a
// socket left behind by a crashed instance, and the paths named after the user and runtime
// folder.

#include "platform/qt/single_instance.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace thudwick::test {
namespace {

class ScopedRuntimeDir {
public:
  explicit ScopedRuntimeDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) // NOLINT(concurrency-mt-unsafe)
      previous_ = old;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
  }
  ~ScopedRuntimeDir() {
    if (previous_)
      setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    else
      unsetenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
  }

private:
  std::optional<std::string> previous_;
};

TEST(SingleInstance, PathsAreNamedAfterTheIdentifierTheUserAndTheRuntimeFolder) {
  TempDir runtime;
  ScopedRuntimeDir scoped(runtime.path());
  InstancePaths paths = instance_paths("com.thudwick.desktop");
  const std::string base =
      runtime.path().string() + "/com.thudwick.desktop-" + std::to_string(::getuid());
  EXPECT_EQ(paths.socket.toStdString(), base + ".sock");
  EXPECT_EQ(paths.lock.toStdString(), base + ".lock");
}

TEST(SingleInstance, ALaterClaimHandsItsStartToTheRunningOne) {
  TempDir runtime;
  InstancePaths paths{QString::fromStdString((runtime / "i.sock").string()),
                      QString::fromStdString((runtime / "i.lock").string())};
  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  ASSERT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/first"}, server, error),
            SingleInstanceServer::Claim::primary)
      << error;
  std::vector<SecondStart> received;
  server->set_handler([&](const SecondStart& start) { received.push_back(start); });

  // The later start blocks on its answer, so it runs on a thread of its own while this one
  // serves the running instance's event loop.
  std::atomic<int> outcome{-1};
  std::string second_error;
  std::thread later([&] {
    std::unique_ptr<SingleInstanceServer> none;
    outcome = static_cast<int>(SingleInstanceServer::claim(
        paths, {{"thudwick", "--an arg"}, "/elsewhere"}, none, second_error));
  });
  QElapsedTimer clock;
  clock.start();
  while ((outcome < 0 || received.empty()) && clock.elapsed() < 15000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  later.join();
  EXPECT_EQ(outcome, static_cast<int>(SingleInstanceServer::Claim::handed_over)) << second_error;
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"thudwick", "--an arg"}));
  EXPECT_EQ(received[0].cwd, "/elsewhere");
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

  InstancePaths paths{QString::fromStdString(socket_path.string()),
                      QString::fromStdString((runtime / "i.lock").string())};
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

TEST(SingleInstance, ASocketOfAnotherUserIsNeitherUsedNorRemoved) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to give the socket file to another user";
  TempDir runtime;
  const auto socket_path = runtime / "i.sock";
  write_file(socket_path, "");
  ASSERT_EQ(::chown(socket_path.c_str(), 4242, 4242), 0);
  InstancePaths paths{QString::fromStdString(socket_path.string()),
                      QString::fromStdString((runtime / "i.lock").string())};
  std::unique_ptr<SingleInstanceServer> server;
  std::string error;
  EXPECT_EQ(SingleInstanceServer::claim(paths, {{"thudwick"}, "/"}, server, error),
            SingleInstanceServer::Claim::failed);
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(socket_path));
}

} // namespace
} // namespace thudwick::test
