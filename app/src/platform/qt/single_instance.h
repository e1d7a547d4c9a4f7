#pragma once
// One instance per user and runtime folder. The first start listens on a local socket named
// after the identifier and the user; a later start connects, writes its command line and
// working folder, and ends at once: the kernel queues the connection until the running
// instance's event loop takes it, so a busy or still starting instance loses nothing. A lock
// file around the check makes two simultaneous starts agree, and a socket left behind by a
// crashed instance (one that refuses connections) is removed.

#include "platform/handover_message.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace thudwick {

/// The socket and lock paths: "<runtime folder>/<identifier>-<uid>.sock" and the same name with
/// ".lock". The runtime folder is $XDG_RUNTIME_DIR when it is an absolute folder private to
/// this user; otherwise "runtime-<user>" in the temporary folder, created 0700 and checked:
/// it must be a real folder owned by this user, and no one else may enter it.
struct InstancePaths {
  QString socket;
  QString lock;
};
std::optional<InstancePaths> instance_paths(const std::string& identifier, std::string& error);

class SingleInstanceServer : public QObject {
  Q_OBJECT
public:
  using Handler = std::function<void(const SecondStart&)>;
  enum class Claim { primary, handed_over, failed };

  /// Claims the instance, or hands `start` to the running one. On `primary` the server is
  /// listening and `server` holds it.
  static Claim claim(const InstancePaths& paths, const SecondStart& start,
                     std::unique_ptr<SingleInstanceServer>& server, std::string& error);

  ~SingleInstanceServer() override;
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  /// How many connections may be read at once (later ones are dropped), and how long one may
  /// stay open before it is dropped.
  static constexpr int kMaxConnections = 16;
  static constexpr int kConnectionMs = 3000;

private:
  explicit SingleInstanceServer(QLocalServer* server);
  void accept();
  void serve(QLocalSocket* socket);

  QLocalServer* server_;
  Handler handler_;
  int open_ = 0;
};

} // namespace thudwick
