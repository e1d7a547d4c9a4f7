#pragma once
// The desktop web-view shell on Qt 6 Widgets, Qt WebEngine and QWebChannel: labelled windows
// showing pages of the stored web assets through the program's own scheme, the page-side
// object with the named-command bridge, events to every page, the state registry, the tray,
// the native pickers and link opening, and the single-instance hand-over.

#include "platform/qt/page_host.h"
#include "platform/qt/qt_shell_builder.h"
#include "platform/qt/shell_config.h"
#include "platform/shell.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QWebEngineProfile;

namespace thudwick {

class ShellPageWindow;
class QtTray;
class SingleInstanceServer;
struct EmitTarget;

class QtShell final : public QObject, public ShellHandle, private PageHost {
  Q_OBJECT
public:
  ~QtShell() override;

  /// Runs the setup step, then the event loop; returns the exit code of the exit request.
  /// A setup error prints "Failed to setup app: " and the error, and answers 1.
  int run();

  /// The shell's clean-up at the end of the run: the tray, the windows and their pages go,
  /// so that the web engine's helper processes end with the program. The state registry stays.
  void close_pages();

  // ShellHandle
  /// On the UI thread the event reaches the pages at once; from any other thread it is queued.
  void emit_event(std::string_view event, std::string_view payload_json) override;
  ShellWindowHandle get_window(std::string_view label) override;
  Result<ShellWindowHandle> create_window(const WindowSpec& spec) override;
  StateRegistry& state() override { return registry_; }
  TrayFacility& tray() override;
  bool request_exit(int code) override;
  /// Closes the pages (`close_pages`), then ends the process.
  [[noreturn]] void exit_now(int code) override;
  std::optional<std::filesystem::path> app_config_dir() const override;
  std::shared_ptr<AppHandle> share() override;
  std::optional<RgbaImage> decode_png(const std::string& bytes) const override;

  /// Runs a page's call: a program command by its name, or a built-in operation named
  /// "facility.operation". `settle` receives (ok, JSON text) once; it may run later, for the
  /// pickers.
  void handle_call(ShellPageWindow& window, bool own_page, const std::string& name,
                   const std::string& args_json, const CallSettle& settle) override;

  /// Delivers an event to every page that listens to it; `target` limits it to one window.
  void deliver_event(const std::string& name, const std::string& payload_json,
                     const std::optional<std::string>& target = std::nullopt);

  const ShellConfig& config() const { return config_; }
  std::vector<ShellPageWindow*> windows() const;
  bool dialogs_enabled() const { return dialogs_; }
  bool link_opener_enabled() const { return link_opener_; }

private:
  friend class QtShellBuilder;
  QtShell(std::unique_ptr<QApplication> app, ShellConfig config, const QtShellBuilder& builder);
  // PageHost
  void window_event(ShellWindow& window, WindowEvent& event) override;
  void window_closed(ShellPageWindow& window) override;

  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  std::unique_ptr<QApplication> app_;
  ShellConfig config_;
  bool dialogs_;
  bool link_opener_;
  std::optional<SecondInstanceHandler> second_instance_;
  SetupHandler setup_;
  CommandHandler commands_;
  WindowEventHandler window_events_;
  StateRegistry registry_;
  std::unique_ptr<QWebEngineProfile> profile_;
  // Declared after the profile: pages must go before it.
  std::map<std::string, std::unique_ptr<ShellPageWindow>, std::less<>> windows_;
  std::unique_ptr<QtTray> tray_;
  std::unique_ptr<SingleInstanceServer> instance_server_;
  std::shared_ptr<EmitTarget> emit_target_;
};

} // namespace thudwick
