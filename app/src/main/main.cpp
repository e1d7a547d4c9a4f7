// The program's entry: picks the Linux backends, builds the shell with its handlers on them,
// the application context on its start-up thread, then the shell application (where a second
// start hands over and ends), and runs the event loop, whose exit code ends the process.

#include "context/app_context.h"
#include "context/asset_table.h"
#include "context/startup_thread.h"
#include "main/app_state.h"
#include "main/invoke_handler.h"
#include "main/settings_window.h"
#include "main/setup_app.h"
#include "platform/linux/linux_platform.h"
#include "platform/qt/qt_shell.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

std::string stored_tray_png() {
  QFile file(QStringLiteral(":/thudwick/tray-icon.png"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll().toStdString();
}

} // namespace

int main(int argc, char** argv) {
  using namespace thudwick;

  // The one place the program's backends are chosen; everything below reaches them through it.
  const Platform platform = linux_platform();

  QtShellBuilder builder;
  builder.with_dialogs();
  builder.with_link_opener();
  builder.with_single_instance(on_second_instance);
  builder.setup([platform](ShellHandle& app) {
    return setup_app(app, StartupServices::on_platform(platform, stored_tray_png()));
  });
  builder.invoke_handler(
      [machine = MachineSources::from_platform(platform)](CommandCall& call, ShellHandle& app) {
        return invoke_handler(call, app, machine);
      });
  builder.on_window_event(handle_window_event);

  // The shell keeps referring to the context until the process ends.
  static AppContext context = build_app_context_on_startup_thread(built_in_assets());

  QtShellBuilder::Built built = builder.build(argc, argv, shell_config_from(context));
  if (built.handed_over)
    return 0;
  if (!built.shell) {
    std::fprintf(stderr, "Failed to start the application shell: %s\n", built.error.c_str());
    return 1;
  }

  // The shell and the application state live until the process ends: after the loop only the
  // pages are closed and the saves still owed are waited for; no thread is stopped or joined.
  QtShell* shell = built.shell.release();
  const int code = shell->run();
  shell->close_pages();
  if (auto state = shell->state().try_state<AppState>())
    finish_saves(*state);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
