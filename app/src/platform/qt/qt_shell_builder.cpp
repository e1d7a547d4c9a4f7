#include "platform/qt/qt_shell_builder.h"

#include "platform/qt/asset_scheme.h"
#include "platform/qt/qt_shell.h"
#include "platform/qt/render_settings.h"
#include "platform/qt/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include <unistd.h>

namespace thudwick {

namespace {

bool g_prepared = false;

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
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) {
    prepare_qt_process();
    QCoreApplication::setApplicationName(QString::fromStdString(config.product_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(config.version));
    app = std::make_unique<QApplication>(argc, argv);
  } else if (!g_prepared) {
    built.error = "the Qt process was not prepared before its application was created";
    return built;
  }
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<SingleInstanceServer> server;
  if (second_instance_) {
    SecondStart start;
    for (int i = 0; i < argc; ++i)
      start.args.emplace_back(argv[i]);
    start.cwd = QDir::currentPath().toStdString();
    const std::optional<InstancePaths> paths = instance_paths(config.identifier, built.error);
    if (!paths)
      return built;
    switch (SingleInstanceServer::claim(*paths, start, server, built.error)) {
    case SingleInstanceServer::Claim::handed_over:
      built.handed_over = true;
      return built;
    case SingleInstanceServer::Claim::failed:
      return built;
    case SingleInstanceServer::Claim::primary:
      break;
    }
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
