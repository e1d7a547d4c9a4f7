#include "platform/qt/qt_shell_builder.h"

#include "platform/qt/asset_scheme.h"
#include "platform/qt/qt_shell.h"
#include "platform/qt/render_settings.h"
#include "platform/qt/single_instance.h"

#include "common/fatal.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Qt ends the process with abort() when no platform plugin starts; a display that went away
// between the probe and here, or a platform that the probe does not know, then ends the
// program with one line and a failure code instead of a core.
void platform_start_messages(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
  if (type == QtFatalMsg) {
    const QString first = message.section(QLatin1Char('\n'), 0, 0);
    fatal_stop("Failed to start the application shell: " + first.toStdString());
  }
  if (g_previous_handler != nullptr)
    g_previous_handler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
  g_previous_handler = qInstallMessageHandler(platform_start_messages);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(g_previous_handler);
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
