#pragma once
// One instance per user and runtime folder. The first start listens on a local socket named
// after the identifier and the user; a later start connects, writes its command line and
// working folder, and ends at once: the kernel queues the connection until the running
// instance's event loop takes it, so a busy or still starting instance loses nothing. A lock
// file around the check makes two simultaneous starts agree, and a socket left behind by a
// crashed instance (one that refuses connections) is removed.
//
// The claim itself needs no Qt application: a later start hands over before anything opens
// the display, and the first start keeps its listening socket until its event loop can serve
// it.

#include "platform/handover_message.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLocalServer;
class QLocalSocket;

namespace thudwick {

/// The socket and lock paths: "<runtime folder>/<identifier>-<uid>.sock" and the same name with
/// ".lock". The runtime folder is $XDG_RUNTIME_DIR when it is an absolute folder private to
/// this user; otherwise "runtime-<user>" in the temporary folder, created 0700 and checked:
/// it must be a real folder owned by this user, and no one else may enter it. Where that name
/// is taken by someone else (another user's folder, a link, a file), the folder is
/// "<identifier>/runtime" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), which
/// no one else can make, held to the same checks. A socket path longer than a socket address
/// holds (a cache folder in a long home) is bound and reached through a descriptor of that
/// same folder.
struct InstancePaths {
  QString socket;
  QString lock;
};
std::optional<InstancePaths> instance_paths(const std::string& identifier, std::string& error);

/// The first start's listening socket, bound at its path before any Qt application exists.
/// Until a server takes it over, dropping it removes the socket file again. A socket path too
/// long for a socket address is bound through a descriptor of its folder, `folder`, which the
/// server keeps for as long as it listens (else -1).
class InstanceListener {
public:
  InstanceListener(int fd, QString path, int folder = -1)
      : fd_(fd), folder_(folder), path_(std::move(path)) {}
  InstanceListener(InstanceListener&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), folder_(std::exchange(other.folder_, -1)),
        path_(std::move(other.path_)) {}
  InstanceListener& operator=(InstanceListener&&) = delete;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  /// Hands the descriptor over; the file stays.
  int release() { return std::exchange(fd_, -1); }
  int release_folder() { return std::exchange(folder_, -1); }
  const QString& path() const { return path_; }

private:
  int fd_;
  int folder_;
  QString path_;
};

class SingleInstanceServer : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<void(const SecondStart&)>;
  enum class Claim { primary, handed_over, failed };

  /// Claims the instance, or hands `start` to the running one; needs no Qt application. On
  /// `primary` `listener` holds the listening socket.
  static Claim claim(const InstancePaths& paths, const SecondStart& start,
                     std::optional<InstanceListener>& listener, std::string& error);

  /// Serves the claimed socket; needs the Qt application. Null, with `error`, on a failure.
  static std::unique_ptr<SingleInstanceServer> serve(InstanceListener listener, std::string& error);

  /// Both at once, for a process whose Qt application exists already.
  static Claim claim(const InstancePaths& paths, const SecondStart& start,
                     std::unique_ptr<SingleInstanceServer>& server, std::string& error);

  ~SingleInstanceServer() override;
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  /// How many connections are read at once (a new one then takes the place of the oldest),
  /// and how long one may stay open before it is dropped.
  static constexpr int kMaxConnections = 16;
  static constexpr int kConnectionMs = 3000;

private:
  SingleInstanceServer(QLocalServer* server, int folder);
  void accept();
  void serve(QLocalSocket* socket);
  /// Reads what `socket` holds; answers false once the connection is finished with.
  bool take(QLocalSocket* socket);
  void finish(QLocalSocket* socket);

  QLocalServer* server_;
  int folder_; // the socket folder's descriptor for a long path, else -1
  Handler handler_;
  // Open connections, oldest first, each with its reader.
  std::deque<QLocalSocket*> order_;
  std::map<QLocalSocket*, std::unique_ptr<HandoverReader>> readers_;
};

} // namespace thudwick
