#include "platform/qt/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace thudwick {

namespace {

constexpr int kLockMs = 10000;
// A running instance takes connections as its event loop gets to them, but the kernel queues
// them first: connecting and writing one short message do not wait for that loop. Only a
// queue that is full (someone floods the socket) makes a start wait, and then not forever.
constexpr int kSendSeconds = 5;

bool owned_by_another_user(const QString& path) {
  struct stat file {};
  return ::lstat(path.toLocal8Bit().constData(), &file) == 0 && file.st_uid != ::getuid();
}

/// True when `folder` is a real folder of this user's that no one else may enter; a folder of
/// this user's with looser permissions is tightened first.
bool private_folder(const std::string& folder, std::string& error) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    error = "the runtime folder " + folder +
            " cannot be read: " + std::generic_category().message(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "the runtime folder " + folder + " is not a folder";
    return false;
  }
  if (info.st_uid != ::getuid()) {
    error = "the runtime folder " + folder + " belongs to another user";
    return false;
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    error = "the runtime folder " + folder +
            " cannot be made private: " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

std::string user_name() {
  std::string name = std::to_string(::getuid());
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    name = found->pw_name;
  return name;
}

enum class Connect { connected, nobody, failed };

/// Connects to the running instance's socket without waiting for its event loop.
Connect connect_to(const QString& path, int& fd, std::string& error) {
  const QByteArray name = path.toLocal8Bit();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) {
    error = "the instance socket path " + name.toStdString() + " is too long";
    return Connect::failed;
  }
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket for the hand-over: ") + std::generic_category().message(errno);
    return Connect::failed;
  }
  timeval limit{kSendSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int result = 0;
  do
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (result != 0 && errno == EINTR);
  if (result == 0)
    return Connect::connected;
  const int reason = errno;
  ::close(fd);
  fd = -1;
  // No file, or a file nobody listens on: the instance that made it is gone.
  if (reason == ENOENT || reason == ECONNREFUSED)
    return Connect::nobody;
  error = "the running instance cannot be reached at " + name.toStdString() + ": " +
          std::generic_category().message(reason);
  return Connect::failed;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

std::optional<InstancePaths> instance_paths(const std::string& identifier, std::string& error) {
  std::string folder;
  // The environment is read and changed only on the UI thread, so getenv races with nothing.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
  std::string ignored;
  if (runtime && *runtime == '/' && private_folder(runtime, ignored)) {
    folder = runtime;
  } else {
    // The shared temporary folder is open to every user; only a folder of our own in it is
    // safe for the lock and the socket.
    folder = QDir::tempPath().toStdString() + "/runtime-" + user_name();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "the runtime folder " + folder +
              " cannot be created: " + std::generic_category().message(errno);
      return std::nullopt;
    }
    if (!private_folder(folder, error))
      return std::nullopt;
  }
  const QString base = QString::fromStdString(folder + '/' + identifier + '-' +
                                              std::to_string(static_cast<unsigned>(::getuid())));
  return InstancePaths{base + QStringLiteral(".sock"), base + QStringLiteral(".lock")};
}

SingleInstanceServer::Claim
SingleInstanceServer::claim(const InstancePaths& paths, const SecondStart& start,
                            std::unique_ptr<SingleInstanceServer>& server, std::string& error) {
  // Only files of this user's own may take the start (and its command line) away or hold it.
  for (const QString* path : {&paths.lock, &paths.socket}) {
    if (owned_by_another_user(*path)) {
      error = "the instance file " + path->toStdString() + " belongs to another user";
      return Claim::failed;
    }
  }
  QLockFile lock(paths.lock);
  if (!lock.tryLock(kLockMs)) {
    error = "could not take the instance lock " + paths.lock.toStdString();
    return Claim::failed;
  }

  int fd = -1;
  switch (connect_to(paths.socket, fd, error)) {
  case Connect::connected: {
    const bool sent = send_all(fd, encode_handover(start));
    ::close(fd);
    if (!sent) {
      error = "the running instance did not take the hand-over";
      return Claim::failed;
    }
    return Claim::handed_over;
  }
  case Connect::failed:
    return Claim::failed;
  case Connect::nobody:
    break;
  }

  QLocalServer::removeServer(paths.socket);
  auto* local = new QLocalServer();
  local->setSocketOptions(QLocalServer::UserAccessOption);
  if (!local->listen(paths.socket)) {
    error = "could not listen on " + paths.socket.toStdString() + ": " +
            local->errorString().toStdString();
    delete local;
    return Claim::failed;
  }
  server.reset(new SingleInstanceServer(local));
  return Claim::primary;
}

SingleInstanceServer::SingleInstanceServer(QLocalServer* server) : server_(server) {
  server_->setParent(this);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
}

SingleInstanceServer::~SingleInstanceServer() { server_->close(); }

void SingleInstanceServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (open_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    serve(socket);
  }
}

void SingleInstanceServer::serve(QLocalSocket* socket) {
  ++open_;
  connect(socket, &QObject::destroyed, this, [this] { --open_; });
  // Qt reads no further ahead than this; the reader refuses a message before it grows past it.
  socket->setReadBufferSize(static_cast<qint64>(kMaxHandoverMessage));
  auto reader = std::make_shared<HandoverReader>();
  auto finish = [socket] {
    socket->abort();
    socket->deleteLater();
  };
  auto take = [this, socket, reader, finish] {
    if (reader->state() != HandoverReader::State::reading)
      return;
    while (socket->bytesAvailable() > 0 && reader->state() == HandoverReader::State::reading) {
      const QByteArray bytes = socket->read(qint64{64} * 1024);
      reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    switch (reader->state()) {
    case HandoverReader::State::reading:
      return;
    case HandoverReader::State::refused:
      finish();
      return;
    case HandoverReader::State::done:
      finish();
      if (handler_)
        handler_(reader->start());
      return;
    }
  };
  connect(socket, &QLocalSocket::readyRead, this, take);
  // A later start writes and closes at once: what it wrote is still read after the close.
  connect(socket, &QLocalSocket::disconnected, this, [take, finish] {
    take();
    finish();
  });
  // A timer owned by the socket, so that it goes with it.
  auto* limit = new QTimer(socket);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, socket, finish);
  limit->start(kConnectionMs);
  take();
}

} // namespace thudwick
