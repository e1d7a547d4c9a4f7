#include "platform/qt/qt_shell_builder.h"

#include "platform/qt/asset_scheme.h"
#include "platform/qt/qt_shell.h"
#include "platform/qt/render_settings.h"
#include "platform/qt/single_instance.h"

#include "common/fatal.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace thudwick {

namespace {

bool g_prepared = false;

std::string env_text(const char* name) {
  // Read on the UI thread before any other thread of the program runs.
  const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
  return value != nullptr ? value : "";
}

/// The platforms Qt will try, in its order: the -platform option, QT_QPA_PLATFORM, or a
/// Wayland session before X, as Qt itself picks them.
std::vector<std::string> platform_names(int argc, char** argv) {
  std::string chosen = env_text("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      chosen = argv[i + 1];
  std::vector<std::string> names;
  if (chosen.empty()) {
    if (!env_text("WAYLAND_DISPLAY").empty() || env_text("XDG_SESSION_TYPE") == "wayland")
      names.emplace_back("wayland");
    names.emplace_back("xcb");
    return names;
  }
  std::size_t from = 0;
  while (from <= chosen.size()) {
    const std::size_t end = std::min(chosen.find(';', from), chosen.size());
    std::string name = chosen.substr(from, end - from);
    name = name.substr(0, name.find(':')); // options follow a colon
    if (!name.empty())
      names.push_back(name);
    from = end + 1;
  }
  return names;
}

bool x_server_answers() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = connection != nullptr && xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

/// The compositor's socket: WAYLAND_DISPLAY (default "wayland-0") in XDG_RUNTIME_DIR unless
/// it is a path of its own.
bool wayland_compositor_answers() {
  if (!env_text("WAYLAND_SOCKET").empty())
    return true; // handed down already connected
  std::string name = env_text("WAYLAND_DISPLAY");
  if (name.empty())
    name = "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = env_text("XDG_RUNTIME_DIR");
    if (runtime.empty())
      return false;
    path = runtime + '/' + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const bool answers =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

std::string described(const char* variable, const std::string& what) {
  const std::string value = env_text(variable);
  if (value.empty())
    return std::string(variable) + " is not set";
  return std::string(variable) + "=" + value + " names no " + what + " that answers";
}

} // namespace

std::optional<std::string> missing_display(int argc, char** argv) {
  const std::vector<std::string> names = platform_names(argc, argv);
  bool wanted_x = false;
  bool wanted_wayland = false;
  for (const std::string& name : names) {
    if (name == "xcb")
      wanted_x = true;
    else if (name.rfind("wayland", 0) == 0)
      wanted_wayland = true;
    else
      return std::nullopt; // offscreen, a framebuffer or VNC: nothing to probe
  }
  if ((wanted_wayland && wayland_compositor_answers()) || (wanted_x && x_server_answers()))
    return std::nullopt;
  std::string why;
  if (wanted_x)
    why = described("DISPLAY", "X server");
  if (wanted_wayland)
    why += (why.empty() ? "" : ", and ") + described("WAYLAND_DISPLAY", "Wayland compositor");
  return "no display could be opened: " + why;
}

namespace {

QtMessageHandler g_previous_handler = nullptr;

/// What Qt says while it picks its platform, held back until the application stands: when no
/// platform starts, Qt lists its attempts over several lines and ends with advice that does not
/// fit ("Reinstalling the application may fix this problem").
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
// Qt may speak from a thread of its own meanwhile.
std::mutex g_held_mutex;
std::vector<HeldMessage> g_held;

/// The Debian package that holds a platform plugin of Qt's.
std::string plugin_package(const QString& name) {
  if (name.startsWith(QLatin1String("wayland")))
    return " (Debian package qt6-wayland)";
  if (name == QLatin1String("xcb"))
    return " (Debian package libqt6gui6)";
  return "";
}

/// One line saying why no platform started, from what Qt said on the way: which plugins are
/// missing, which did not start, and what the display connections answered.
std::string platform_failure(const QString& fatal) {
  static const QRegularExpression missing(
      QStringLiteral(R"re(Could not find the Qt platform plugin "([^"]*)")re"));
  static const QRegularExpression failed(
      QStringLiteral(R"re(Could not load the Qt platform plugin "([^"]*)")re"));
  std::vector<std::string> parts;
  auto add = [&parts](std::string part) {
    if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end())
      parts.push_back(std::move(part));
  };
  for (const HeldMessage& held : g_held) {
    const QString first = held.text.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (const QRegularExpressionMatch found = missing.match(first); found.hasMatch()) {
      add("Qt's platform plugin \"" + found.captured(1).toStdString() + "\" is not installed" +
          plugin_package(found.captured(1)));
    } else if (const QRegularExpressionMatch found_failed = failed.match(first);
               found_failed.hasMatch()) {
      add("Qt's platform plugin \"" + found_failed.captured(1).toStdString() + "\" did not start");
    } else if (held.category == "qt.qpa.xcb") {
      add(described("DISPLAY", "X server"));
    } else if (held.category.startsWith("qt.qpa") && held.type != QtDebugMsg) {
      add(first.toStdString());
    }
  }
  const QString fatal_line = fatal.section(QLatin1Char('\n'), 0, 0).trimmed();
  const bool none_started =
      fatal_line.contains(QLatin1String("no Qt platform plugin could be initialized"));
  if (!none_started)
    add(fatal_line.toStdString());
  if (parts.empty())
    return "no display could be opened: no platform plugin of Qt's could start";
  std::string line = none_started ? "no display could be opened: " : "";
  for (std::size_t i = 0; i < parts.size(); ++i)
    line += (i == 0 ? "" : "; ") + parts[i];
  return line;
}

// Qt ends the process with abort() when no platform plugin starts; a display that went away
// between the probe and here, a platform plugin that is not installed, or a platform that the
// probe does not know, then ends the program with one line and a failure code instead of a
// core.
void pass_on(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previous_handler != nullptr)
    g_previous_handler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void platform_start_messages(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
  const QByteArray category(context.category != nullptr ? context.category : "");
  std::unique_lock<std::mutex> lock(g_held_mutex);
  if (type == QtFatalMsg) {
    const std::string why = platform_failure(message);
    lock.unlock();
    fatal_stop("Failed to start the application shell: " + why);
  }
  // A compositor that takes the connection and then breaks it: Qt says so and ends the process
  // at once, with no fatal message.
  if (message.startsWith(QLatin1String("The Wayland connection"))) {
    lock.unlock();
    fatal_stop(
        "Failed to start the application shell: WAYLAND_DISPLAY=" + env_text("WAYLAND_DISPLAY") +
        ": " + message.section(QLatin1Char('\n'), 0, 0).toStdString());
  }
  // What the platform plugins say is held for the one line; everything else goes out now, as
  // the process may end right after it.
  if (category.startsWith("qt.qpa")) {
    g_held.push_back({type, category, message});
    return;
  }
  lock.unlock();
  pass_on(type, context, message);
}

std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
  g_previous_handler = qInstallMessageHandler(platform_start_messages);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(g_previous_handler);
  // The application stands: what Qt said on the way goes out as it would have.
  const std::lock_guard<std::mutex> lock(g_held_mutex);
  for (const HeldMessage& held : g_held)
    pass_on(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category.constData()),
            held.text);
  g_held.clear();
  g_previous_handler = nullptr;
  return app;
}

} // namespace

QtShellBuilder& QtShellBuilder::with_dialogs() {
  dialogs_ = true;
  return *this;
}
QtShellBuilder& QtShellBuilder::with_link_opener() {
  link_opener_ = true;
  return *this;
}
QtShellBuilder& QtShellBuilder::with_single_instance(SecondInstanceHandler handler) {
  second_instance_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
QtShellBuilder& QtShellBuilder::on_window_event(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

QtShellBuilder::Built QtShellBuilder::build(int& argc, char** argv, ShellConfig config) {
  Built built;
  const bool own_app = QCoreApplication::instance() == nullptr;
  if (!own_app && !g_prepared) {
    built.error = "the Qt process was not prepared before its application was created";
    return built;
  }

  // A later start hands over before anything needs the display: it may come from a terminal
  // or a script that has none, and the running instance shows its window all the same.
  std::optional<InstanceListener> listener;
  if (second_instance_) {
    SecondStart start;
    for (int i = 0; i < argc; ++i)
      start.args.emplace_back(argv[i]);
    start.cwd = QDir::currentPath().toStdString();
    const std::optional<InstancePaths> paths = instance_paths(config.identifier, built.error);
    if (!paths)
      return built;
    switch (SingleInstanceServer::claim(*paths, start, listener, built.error)) {
    case SingleInstanceServer::Claim::handed_over:
      built.handed_over = true;
      return built;
    case SingleInstanceServer::Claim::failed:
      return built;
    case SingleInstanceServer::Claim::primary:
      break;
    }
  }

  std::unique_ptr<QApplication> app;
  if (own_app) {
    if (std::optional<std::string> missing = missing_display(argc, argv)) {
      built.error = *missing;
      return built;
    }
    prepare_qt_process();
    QCoreApplication::setApplicationName(QString::fromStdString(config.product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(config.version));
    app = make_application(argc, argv);
  }
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<SingleInstanceServer> server;
  if (listener) {
    server = SingleInstanceServer::serve(std::move(*listener), built.error);
    if (!server)
      return built;
  }

  built.shell.reset(new QtShell(std::move(app), std::move(config), *this));
  // Qt WebEngine has read its switches with the shell's profile.
  restore_render_environment();
  if (server) {
    QtShell* shell = built.shell.get();
    server->set_handler(
        [shell](const SecondStart& start) { shell->on_second_instance(start.args, start.cwd); });
    built.shell->instance_server_ = std::move(server);
  }
  return built;
}

void prepare_qt_process() {
  if (g_prepared)
    return;
  g_prepared = true;
  // Chromium will not start as root with its sandbox on.
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Qt WebEngine reports its whole GL setup at info level on every start.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  register_page_scheme();
  choose_render_settings();
}

} // namespace thudwick
