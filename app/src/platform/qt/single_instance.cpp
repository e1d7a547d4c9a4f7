#include "platform/qt/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace thudwick {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 5000;
constexpr int kLockMs = 10000;
// A hand-over message is a command line and a folder; anything longer is not one.
constexpr qint64 kMaxMessage = 1 << 20;
const QByteArray kAck = "ok\n";

QByteArray encode(const SecondStart& start) {
  nlohmann::json message = {{"args", start.args}, {"cwd", start.cwd}};
  return QByteArray::fromStdString(message.dump()) + '\n';
}

} // namespace

InstancePaths instance_paths(const std::string& identifier) {
  QString folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
  if (runtime && *runtime == '/')
    folder = QString::fromLocal8Bit(runtime);
  else
    folder = QDir::tempPath();
  const QString base = folder + '/' + QString::fromStdString(identifier) + '-' +
                       QString::number(static_cast<qulonglong>(::getuid()));
  return {base + QStringLiteral(".sock"), base + QStringLiteral(".lock")};
}

SingleInstanceServer::Claim
SingleInstanceServer::claim(const InstancePaths& paths, const SecondStart& start,
                            std::unique_ptr<SingleInstanceServer>& server, std::string& error) {
  QLockFile lock(paths.lock);
  if (!lock.tryLock(kLockMs)) {
    error = "could not take the instance lock " + paths.lock.toStdString();
    return Claim::failed;
  }

  // Only a socket of this user's own may take the start (and its command line) away.
  struct stat socket_file {};
  if (::lstat(paths.socket.toLocal8Bit().constData(), &socket_file) == 0 &&
      socket_file.st_uid != ::getuid()) {
    error = "the instance socket " + paths.socket.toStdString() + " belongs to another user";
    return Claim::failed;
  }

  QLocalSocket socket;
  socket.connectToServer(paths.socket);
  if (socket.waitForConnected(kConnectMs)) {
    socket.write(encode(start));
    if (!socket.waitForBytesWritten(kAnswerMs)) {
      error = "the running instance did not take the hand-over";
      return Claim::failed;
    }
    QByteArray answer;
    for (int round = 0; round < 10 && !answer.contains('\n'); ++round) {
      if (!socket.waitForReadyRead(kAnswerMs / 10) &&
          socket.state() != QLocalSocket::ConnectedState)
        break;
      answer += socket.readAll();
    }
    if (answer != kAck) {
      error = "the running instance did not answer the hand-over";
      return Claim::failed;
    }
    return Claim::handed_over;
  }

  // Nobody answers: whatever socket file is there was left by an instance that is gone.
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
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_from(socket); });
  }
}

void SingleInstanceServer::read_from(QLocalSocket* socket) {
  auto buffered = socket->property("thudwick-message").toByteArray() + socket->readAll();
  if (buffered.size() > kMaxMessage) {
    socket->abort();
    return;
  }
  const auto end = buffered.indexOf('\n');
  if (end < 0) {
    socket->setProperty("thudwick-message", buffered);
    return;
  }
  socket->setProperty("thudwick-message", QByteArray());
  SecondStart start;
  auto message = nlohmann::json::parse(buffered.left(end).toStdString(), nullptr, false);
  if (!message.is_object()) {
    socket->abort();
    return;
  }
  {
    if (auto args = message.find("args"); args != message.end() && args->is_array())
      for (const auto& arg : *args)
        if (arg.is_string())
          start.args.push_back(arg.get<std::string>());
    if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
      start.cwd = cwd->get<std::string>();
  }
  socket->write(kAck);
  socket->flush();
  socket->disconnectFromServer();
  if (handler_)
    handler_(start);
}

} // namespace thudwick
