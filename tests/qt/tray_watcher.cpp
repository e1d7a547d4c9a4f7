// A StatusNotifierWatcher for a private session bus: it takes the well-known name, records the
// items that register and says that a host is present, which is all a tray icon needs to show
// itself over D-Bus. Prints "ready" once it owns the name. Ends on SIGTERM.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>

#include <cstdio>

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

public:
  explicit Watcher(QDBusConnection bus) : bus_(bus), names_(this) {
    names_.setConnection(bus_);
    names_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&names_, &QDBusServiceWatcher::serviceUnregistered, this, &Watcher::forget);
  }

  QStringList items() const { return items_; }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }

public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item may register by its object path alone: then it lives on the caller's name.
    QString item = service.startsWith('/') ? message.service() + service : service;
    if (!item.contains('/'))
      item += QStringLiteral("/StatusNotifierItem");
    if (!items_.contains(item)) {
      items_.append(item);
      names_.addWatchedService(item.section('/', 0, 0));
      std::printf("registered %s\n", qPrintable(item));
      std::fflush(stdout);
      Q_EMIT StatusNotifierItemRegistered(item);
    }
  }
  void RegisterStatusNotifierHost(const QString&) { Q_EMIT StatusNotifierHostRegistered(); }

Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

private:
  void forget(const QString& name) {
    for (int i = items_.size() - 1; i >= 0; --i) {
      if (items_[i].section('/', 0, 0) == name) {
        Q_EMIT StatusNotifierItemUnregistered(items_.takeAt(i));
      }
    }
  }

  QDBusConnection bus_;
  QDBusServiceWatcher names_;
  QStringList items_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  Watcher watcher(bus);
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "could not take org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "tray_watcher.moc"
