#pragma once
// A private desktop for the real program: Xvfb on a display of its own, a session bus with the
// test tray host, a private PulseAudio, and an empty home with its own runtime folder. Every
// server is started by its pid and stopped by its pid; every wait is bounded.

#include "support/pulse_server.h"
#include "support/temp_dir.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace thudwick::test {

/// A child process: started with a given environment, its standard error in a file.
class Child {
public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& log, int stdout_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  bool running();
  /// The exit code once the process ends within `timeout`; none if it is still running
  /// (-1 when it died of a signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  /// SIGTERM, then SIGKILL after a grace period; waits for it.
  void stop();

private:
  int pid_ = -1;
  std::optional<int> status_;
};

/// One entry of the tray's menu as the tray host sees it over dbusmenu.
struct MenuEntry {
  int id = 0;
  QVariantMap properties;
  std::vector<MenuEntry> children;
  QString label() const { return properties.value(QStringLiteral("label")).toString(); }
  bool separator() const {
    return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
  }
  int toggle_state() const { return properties.value(QStringLiteral("toggle-state"), -1).toInt(); }
  const MenuEntry* find(const QString& label) const;
};

class Desktop {
public:
  /// With `tray_host` false the test tray host is not started until start_tray_host().
  explicit Desktop(bool tray_host = true);
  ~Desktop();

  /// Starts the test tray host (the StatusNotifierWatcher), once; true once it owns its name.
  bool start_tray_host();
  /// Starts a headless Wayland compositor (weston) without XWayland, once; the name of its
  /// socket in the runtime folder (for WAYLAND_DISPLAY) once it listens, else none.
  std::optional<std::string> start_wayland_compositor();
  /// The program that start_program() runs from now on (the built one unless told).
  void use_program(std::filesystem::path program) { program_ = std::move(program); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  /// The environment the program runs in.
  std::map<std::string, std::string> environment() const;
  /// Starts the program; its standard error goes to `<root>/program-N.log`. `changes` sets
  /// (or, with none, unsets) variables of its environment.
  std::unique_ptr<Child>
  start_program(const std::map<std::string, std::optional<std::string>>& changes = {});
  std::string program_log(int n) const;

  std::filesystem::path config_dir() const { return home_ / ".config" / "com.thudwick.desktop"; }
  std::filesystem::path root() const { return root_.path(); }
  std::filesystem::path runtime_dir() const { return runtime_; }
  std::string display() const { return display_; }
  int devtools_port() const { return devtools_port_; }

  // The tray, over the session bus.
  /// The service of the registered tray item, once one registers within `ms`.
  std::optional<QString> tray_item(int ms = 20000);
  std::optional<MenuEntry> tray_menu(const QString& service);
  bool click_menu(const QString& service, int id);
  bool activate(const QString& service);

  // The display, as a window manager would see it.
  /// "viewable", "unviewable", "unmapped", or none when no window has the title.
  std::optional<std::string> window_state(const std::string& title);
  bool close_window(const std::string& title);
  /// Acts as an X11 tray manager from now on: takes the tray selection and announces it as
  /// one does; answers whether a window asks it to dock within `ms`.
  bool x_tray_dock_request(int ms = 20000);

  /// Evaluates an expression in the settings page through the DevTools protocol; its JSON
  /// value, or none when the page cannot be reached.
  std::optional<std::string> page_eval(const std::string& expression);

private:
  TempDir root_{"thudwick-desktop"};
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  std::string display_;
  std::string bus_address_;
  int devtools_port_ = 0;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> watcher_;
  std::unique_ptr<Child> compositor_;
  std::filesystem::path program_;
  std::unique_ptr<PulseServer> pulse_;
  std::optional<QDBusConnection> connection_;
  int programs_ = 0;
  std::string error_;
};

/// Polls `done` every 50 ms until it answers true or `ms` pass.
bool eventually(const std::function<bool()>& done, int ms = 20000);

} // namespace thudwick::test
