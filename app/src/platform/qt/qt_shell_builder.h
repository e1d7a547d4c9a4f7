#pragma once
// Builds the Qt shell: collects its facilities and handlers, creates the Qt application and,
// with the single-instance hand-over, settles which start of the program runs.

#include "platform/qt/shell_config.h"
#include "platform/shell.h"

#include <memory>
#include <optional>
#include <string>

namespace thudwick {

class QtShell;

/// What must happen before the Qt application exists: the page scheme, how the page is drawn,
/// the sandbox switch when running as root. The builder calls it when it creates the application
/// itself; a process that makes its own (the Qt tests) calls it first.
void prepare_qt_process();

/// Why the display that Qt would open for this process cannot be opened, or none when it can
/// (or when the platform needs none, such as offscreen).
std::optional<std::string> missing_display(int argc, char** argv);

/// Collects the facilities and handlers, then builds the shell application.
class QtShellBuilder {
public:
  QtShellBuilder& with_dialogs();
  QtShellBuilder& with_link_opener();
  QtShellBuilder& with_single_instance(SecondInstanceHandler handler);
  QtShellBuilder& setup(SetupHandler handler);
  QtShellBuilder& invoke_handler(CommandHandler handler);
  QtShellBuilder& on_window_event(WindowEventHandler handler);

  struct Built {
    std::unique_ptr<QtShell> shell; // null when handed over or failed
    bool handed_over = false;       // a running instance took this start; exit with 0
    std::string error;
  };

  /// Registers the page scheme, creates the Qt application and, with the single-instance
  /// hand-over, either claims the instance or hands this start to the running one.
  Built build(int& argc, char** argv, ShellConfig config);

private:
  friend class QtShell;
  bool dialogs_ = false;
  bool link_opener_ = false;
  std::optional<SecondInstanceHandler> second_instance_;
  SetupHandler setup_;
  CommandHandler commands_;
  WindowEventHandler window_events_;
};

} // namespace thudwick
