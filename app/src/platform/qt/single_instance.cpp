#include "platform/qt/single_instance.h"

#include "platform/linux/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace thudwick {

namespace {

constexpr int kLockMs = 10000;
// A running instance takes connections as its event loop gets to them, but the kernel queues
// them first: connecting and writing one short message do not wait for that loop. Only a
// queue that is full (someone floods the socket) makes a start wait, and then not forever.
constexpr int kSendSeconds = 5;
// Connections the kernel queues before the running instance takes them.
constexpr int kBacklog = 64;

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

/// Where a Unix socket is reached. An address holds at most 107 bytes of path, less than a
/// runtime folder deep in a long home needs; such a socket is reached through
/// "/proc/self/fd/<n>/<name>", <n> a descriptor of its folder. The folder is opened without
/// following a link and held to the checks of the runtime folder on that descriptor, so the
/// socket is in the same folder as its path names, whatever that path's length. The descriptor
/// stays open as long as the address is in use.
class SocketAddress {
public:
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() {
    if (folder_ >= 0)
      ::close(folder_);
  }

  bool resolve(const QString& path, std::string& error) {
    const QByteArray name = path.toLocal8Bit();
    address_.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) < sizeof address_.sun_path) {
      std::memcpy(address_.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
      return true;
    }
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? name.left(slash) : QByteArray("/");
    const QByteArray file = name.mid(slash + 1);
    folder_ = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    missing_ = folder_ < 0 && errno == ENOENT;
    struct stat info {};
    if (folder_ < 0 || ::fstat(folder_, &info) != 0) {
      error = "the instance socket's folder " + folder.toStdString() +
              " cannot be opened: " + std::generic_category().message(errno);
      return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
      error = "the instance socket's folder " + folder.toStdString() + " is not private";
      return false;
    }
    const std::string shorter =
        "/proc/self/fd/" + std::to_string(folder_) + '/' + file.toStdString();
    if (file.isEmpty() || shorter.size() >= sizeof address_.sun_path) {
      error = "the instance socket name " + file.toStdString() + " is too long";
      return false;
    }
    std::memcpy(address_.sun_path, shorter.data(), shorter.size());
    return true;
  }

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  static socklen_t size() { return sizeof(sockaddr_un); }
  /// The path that the address names, for calls that take a path.
  const char* path() const { return address_.sun_path; }
  /// The folder's descriptor, or -1 when the address names the path itself.
  int take_folder() { return std::exchange(folder_, -1); }
  /// After a failed resolve: the folder does not exist.
  bool missing() const { return missing_; }

private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool missing_ = false;
};

enum class Connect { connected, nobody, failed };

/// Connects to the running instance's socket without waiting for its event loop.
Connect connect_to(const QString& path, int& fd, std::string& error) {
  SocketAddress address;
  if (!address.resolve(path, error))
    return address.missing() ? Connect::nobody : Connect::failed;
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket for the hand-over: ") + std::generic_category().message(errno);
    return Connect::failed;
  }
  timeval limit{kSendSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int result = 0;
  do
    result = ::connect(fd, address.get(), SocketAddress::size());
  while (result != 0 && errno == EINTR);
  if (result == 0)
    return Connect::connected;
  const int reason = errno;
  ::close(fd);
  fd = -1;
  // No file, or a file nobody listens on: the instance that made it is gone.
  if (reason == ENOENT || reason == ECONNREFUSED)
    return Connect::nobody;
  error = "the running instance cannot be reached at " + path.toStdString() + ": " +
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

namespace {

/// Makes `folder` (0700) when it is missing; its parent must exist.
bool make_folder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
    return true;
  error = "the runtime folder " + folder +
          " cannot be created: " + std::generic_category().message(errno);
  return false;
}

/// "runtime-<user>" in the shared temporary folder, when it is (or can be made) ours.
std::optional<std::string> temporary_runtime_folder(std::string& error) {
  std::string folder = QDir::tempPath().toStdString() + "/runtime-" + user_name();
  if (!make_folder(folder, error) || !private_folder(folder, error))
    return std::nullopt;
  return folder;
}

/// "<identifier>/runtime" in the user's cache folder: inside the home, so no one else can
/// take the name first.
std::optional<std::string> cache_runtime_folder(const std::string& identifier, std::string& error) {
  const std::optional<std::filesystem::path> cache_dir = user_cache_dir();
  if (!cache_dir) {
    error = "no home folder for the runtime folder";
    return std::nullopt;
  }
  const std::string cache = cache_dir->string();
  const std::string own = cache + '/' + identifier;
  const std::string folder = own + "/runtime";
  // The program's own folder in the cache is checked like the runtime folder itself before
  // anything is made in it: a link there could lead anywhere.
  if (!make_folder(cache, error) || !make_folder(own, error) || !private_folder(own, error) ||
      !make_folder(folder, error) || !private_folder(folder, error))
    return std::nullopt;
  return folder;
}

// A QLocalServer with access options binds in a fresh ".XXXXXX" folder beside its socket and
// renames the socket into place; a kill in between leaves that folder behind. Nothing of
// another program's listen can still be going on in one this old.
constexpr int kLeftoverSeconds = 60;

bool leftover_name(const std::string& name) {
  return name.size() == 7 && name[0] == '.' &&
         std::all_of(name.begin() + 1, name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool dead_socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
    return false;
  int fd = -1;
  std::string ignored;
  const Connect reached = connect_to(QString::fromStdString(path), fd, ignored);
  if (fd >= 0)
    ::close(fd);
  return reached == Connect::nobody;
}

/// Removes such folders of this user's from `folder`: empty, or holding only a socket that
/// nobody listens on.
void remove_leftover_folders(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) // NOLINT(concurrency-mt-unsafe): own stream
    if (leftover_name(entry->d_name))
      names.emplace_back(entry->d_name);
  ::closedir(dir);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const std::string& name : names) {
    std::string path = folder;
    path += '/';
    path += name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        now - info.st_mtime < kLeftoverSeconds)
      continue;
    const std::string inner = path + "/s";
    if (::rmdir(path.c_str()) == 0)
      continue;
    if (dead_socket(inner) && ::unlink(inner.c_str()) == 0)
      ::rmdir(path.c_str());
  }
}

/// Binds and listens on `path`; the folder is private, so the socket is too. `folder` takes the
/// descriptor through which a long path is reached, or -1.
int listen_on(const QString& path, int& folder, std::string& error) {
  SocketAddress address;
  if (!address.resolve(path, error))
    return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("no socket to listen on: ") + std::generic_category().message(errno);
    return -1;
  }
  if (::bind(fd, address.get(), SocketAddress::size()) != 0 || ::chmod(address.path(), 0600) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    error =
        "could not listen on " + path.toStdString() + ": " + std::generic_category().message(errno);
    ::close(fd);
    return -1;
  }
  folder = address.take_folder();
  return fd;
}

} // namespace

std::optional<InstancePaths> instance_paths(const std::string& identifier, std::string& error) {
  std::string folder;
  std::string ignored;
  const std::optional<std::filesystem::path> runtime = user_runtime_dir();
  if (runtime && private_folder(runtime->string(), ignored)) {
    folder = runtime->string();
  } else if (std::optional<std::string> temporary = temporary_runtime_folder(ignored)) {
    // The shared temporary folder is open to every user; only a folder of our own in it is
    // safe for the lock and the socket.
    folder = *temporary;
  } else {
    // Someone else holds that name: every start of this user's finds it so and comes here.
    std::optional<std::string> cache = cache_runtime_folder(identifier, error);
    if (!cache) {
      error = ignored + "; " + error;
      return std::nullopt;
    }
    folder = *cache;
  }
  const QString base = QString::fromStdString(folder + '/' + identifier + '-' +
                                              std::to_string(static_cast<unsigned>(::getuid())));
  return InstancePaths{base + QStringLiteral(".sock"), base + QStringLiteral(".lock")};
}

InstanceListener::~InstanceListener() {
  if (folder_ >= 0)
    ::close(folder_);
  if (fd_ < 0)
    return;
  // While this listens no other start replaces the file, so it is still ours.
  ::unlink(path_.toLocal8Bit().constData());
  ::close(fd_);
}

SingleInstanceServer::Claim SingleInstanceServer::claim(const InstancePaths& paths,
                                                        const SecondStart& start,
                                                        std::optional<InstanceListener>& listener,
                                                        std::string& error) {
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

  // Nobody listens: what is left in the folder is of instances that are gone.
  const QByteArray socket_path = paths.socket.toLocal8Bit();
  if (::unlink(socket_path.constData()) != 0 && errno != ENOENT) {
    error = "could not remove the stale socket " + socket_path.toStdString() + ": " +
            std::generic_category().message(errno);
    return Claim::failed;
  }
  remove_leftover_folders(QFileInfo(paths.socket).absolutePath().toStdString());
  int folder = -1;
  const int listening = listen_on(paths.socket, folder, error);
  if (listening < 0)
    return Claim::failed;
  listener.emplace(listening, paths.socket, folder);
  return Claim::primary;
}

std::unique_ptr<SingleInstanceServer> SingleInstanceServer::serve(InstanceListener listener,
                                                                  std::string& error) {
  auto* local = new QLocalServer();
  local->setMaxPendingConnections(kBacklog);
  const int folder = listener.release_folder();
  if (!local->listen(static_cast<qintptr>(listener.release()))) {
    error = "could not serve the instance socket: " + local->errorString().toStdString();
    delete local;
    if (folder >= 0)
      ::close(folder);
    return nullptr;
  }
  return std::unique_ptr<SingleInstanceServer>(new SingleInstanceServer(local, folder));
}

SingleInstanceServer::Claim
SingleInstanceServer::claim(const InstancePaths& paths, const SecondStart& start,
                            std::unique_ptr<SingleInstanceServer>& server, std::string& error) {
  std::optional<InstanceListener> listener;
  const Claim claimed = claim(paths, start, listener, error);
  if (claimed != Claim::primary)
    return claimed;
  server = serve(std::move(*listener), error);
  return server ? Claim::primary : Claim::failed;
}

SingleInstanceServer::SingleInstanceServer(QLocalServer* server, int folder)
    : server_(server), folder_(folder) {
  server_->setParent(this);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
}

SingleInstanceServer::~SingleInstanceServer() {
  // The server removes its socket by the name it was bound at, which may lead through the
  // folder's descriptor: that stays open until then.
  server_->close();
  if (folder_ >= 0)
    ::close(folder_);
}

void SingleInstanceServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Connections held open are no reason to drop a new one: the oldest gives way, after
    // what it has sent is read.
    while (order_.size() >= static_cast<std::size_t>(kMaxConnections)) {
      QLocalSocket* oldest = order_.front();
      take(oldest);
      finish(oldest);
    }
    serve(socket);
  }
}

bool SingleInstanceServer::take(QLocalSocket* socket) {
  auto found = readers_.find(socket);
  if (found == readers_.end())
    return false;
  HandoverReader& reader = *found->second;
  while (socket->bytesAvailable() > 0 && reader.state() == HandoverReader::State::reading) {
    const QByteArray bytes = socket->read(qint64{64} * 1024);
    reader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  switch (reader.state()) {
  case HandoverReader::State::reading:
    return true;
  case HandoverReader::State::refused:
    finish(socket);
    return false;
  case HandoverReader::State::done: {
    const SecondStart start = reader.start();
    finish(socket);
    if (handler_)
      handler_(start);
    return false;
  }
  }
  return false;
}

void SingleInstanceServer::finish(QLocalSocket* socket) {
  order_.erase(std::remove(order_.begin(), order_.end(), socket), order_.end());
  if (readers_.erase(socket) == 0)
    return;
  socket->abort();
  socket->deleteLater();
}

void SingleInstanceServer::serve(QLocalSocket* socket) {
  // Qt reads no further ahead than this; the reader refuses a message before it grows past it.
  socket->setReadBufferSize(static_cast<qint64>(kMaxHandoverMessage));
  readers_.emplace(socket, std::make_unique<HandoverReader>());
  order_.push_back(socket);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] { take(socket); });
  // A later start writes and closes at once: what it wrote is still read after the close.
  connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
    if (take(socket))
      finish(socket);
  });
  // A timer owned by the socket, so that it goes with it.
  auto* limit = new QTimer(socket);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, this, [this, socket] { finish(socket); });
  limit->start(kConnectionMs);
  take(socket);
}

} // namespace thudwick
