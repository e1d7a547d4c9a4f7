#pragma once
// The desktop web-view shell on Qt 6 Widgets, Qt WebEngine and QWebChannel: labelled windows
// showing pages of the stored web assets through the program's own scheme, the page-side
// object with the named-command bridge, events to every page, the state registry, the tray,
// the native pickers and link opening, and the single-instance hand-over.

#include "platform/shell.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QWebEngineProfile;

namespace thudwick {

/// Where a built-in page operation is called from, as the access check sees it.
struct BuiltinCallSite {
  std::string facility;  // "window", "dialog", "shell", ...
  std::string operation; // "set_title", "open", ...
  std::string window_label;
  std::string webview_label;
  bool own_page = false; // the page is served from the program's own assets
  std::string page_url;
};

/// What the shell takes from the application context.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  /// The asset's bytes for an asset path ("/settings.html"), or none.
  std::function<std::optional<std::string>(std::string_view path)> lookup_asset;
  /// Injected into every page, in this order, before any script of the page.
  std::vector<std::string> page_scripts;
  /// The icon of every window built without one of its own.
  RgbaImage window_icon;
  /// The access check of built-in page operations.
  std::function<bool(const BuiltinCallSite&)> allow_builtin;
  /// The link-opening check of the open operation.
  std::function<bool(std::string_view target)> link_allowed;
};

struct AppContext;

/// The shell's configuration from the application context, which must outlive the shell.
ShellConfig shell_config_from(const AppContext& context);

class QtShell;

/// The error of a built-in page operation; its text goes to the page as it stands.
struct BuiltinFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// What must happen before the Qt application exists: the page scheme, how the page is drawn,
/// the sandbox switch when running as root. The builder calls it when it
/// creates the application itself; a process that makes its own (the Qt tests) calls it first.
void prepare_qt_process();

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

/// The name of the program's page scheme and its one host.
inline constexpr const char* kPageScheme = "thudwick";
inline constexpr const char* kPageHost = "localhost";

class ShellPageWindow;
class QtTray;
class SingleInstanceServer;
struct EmitTarget;

class QtShell final : public QObject, public ShellHandle {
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
  void emit(std::string_view event, std::string_view payload_json) override;
  ShellWindowHandle get_window(std::string_view label) override;
  ShellWindowHandle create_window(const WindowSpec& spec, std::string& error) override;
  StateRegistry& state() override { return registry_; }
  TrayFacility& tray() override;
  bool request_exit(int code) override;
  std::optional<std::filesystem::path> app_config_dir() const override;
  std::optional<std::filesystem::path> app_data_dir() const override;
  std::shared_ptr<AppHandle> share() override;
  std::optional<RgbaImage> decode_png(const std::string& bytes) const override;

  /// Runs a page's call: a program command by its name, or a built-in operation named
  /// "facility.operation". `settle` receives (ok, JSON text) once; it may run later, for the
  /// pickers.
  void handle_call(ShellPageWindow& window, bool own_page, const std::string& name,
                   const std::string& args_json,
                   const std::function<void(bool, const std::string&)>& settle);

  /// Delivers an event to every page that listens to it; `target` limits it to one window.
  void deliver_event(const std::string& name, const std::string& payload_json,
                     const std::optional<std::string>& target = std::nullopt);

  const ShellConfig& config() const { return config_; }
  QWebEngineProfile* profile() const { return profile_; }
  std::vector<ShellPageWindow*> windows() const;
  bool dialogs_enabled() const { return dialogs_; }
  bool link_opener_enabled() const { return link_opener_; }
  const WindowEventHandler& window_event_handler() const { return window_events_; }
  /// Called by a window whose close was not prevented.
  void forget_window(ShellPageWindow* window);

private:
  friend class QtShellBuilder;
  QtShell(std::unique_ptr<QApplication> app, ShellConfig config, const QtShellBuilder& builder);
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  void run_builtin(ShellPageWindow& window, const std::string& facility,
                   const std::string& operation, const nlohmann::json& args,
                   std::string_view args_json,
                   const std::function<void(bool, const std::string&)>& settle);

  std::unique_ptr<QApplication> app_;
  ShellConfig config_;
  bool dialogs_;
  bool link_opener_;
  std::optional<SecondInstanceHandler> second_instance_;
  SetupHandler setup_;
  CommandHandler commands_;
  WindowEventHandler window_events_;
  StateRegistry registry_;
  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, ShellPageWindow*, std::less<>> windows_;
  std::vector<QPointer<ShellPageWindow>> closed_; // closed windows whose deletion is pending
  std::unique_ptr<QtTray> tray_;
  std::unique_ptr<SingleInstanceServer> instance_server_;
  std::shared_ptr<EmitTarget> emit_target_;
};

} // namespace thudwick
