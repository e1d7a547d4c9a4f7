#pragma once
// One instance per user and runtime folder. The first start listens on a local socket named
// after the identifier and the user; a later start connects, hands over its command line and
// working folder, and ends. A lock file around the check makes two simultaneous starts agree,
// and a socket left behind by a crashed instance is removed.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace thudwick {

/// The socket and lock paths: "$XDG_RUNTIME_DIR/<identifier>-<uid>.sock" (the temporary
/// folder when the variable is unset or not absolute) and the same name with ".lock".
struct InstancePaths {
  QString socket;
  QString lock;
};
InstancePaths instance_paths(const std::string& identifier);

/// What a second start sends.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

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

private:
  explicit SingleInstanceServer(QLocalServer* server);
  void accept();
  void read_from(QLocalSocket* socket);

  QLocalServer* server_;
  Handler handler_;
};

} // namespace thudwick
