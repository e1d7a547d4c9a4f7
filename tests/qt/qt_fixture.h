#pragma once
// A Qt shell inside the test process (offscreen), with pages of its own and the page-side
// modules of the program, plus helpers that run page script and wait, always bounded.

#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace thudwick::test {

/// The three page-side modules as the program stores them, in their order.
std::vector<std::string> program_page_scripts();

/// The program's own access rules.
const AccessRules& test_access_rules();

/// Spins the event loop until `done` answers true or `ms` pass; answers `done()`.
bool wait_until(const std::function<bool()>& done, int ms = 15000);

struct ShellOptions {
  std::map<std::string, std::string> assets; // asset path -> bytes
  CommandHandler commands;
  WindowEventHandler window_events;
  std::function<bool(std::string_view)> link_allowed = [](std::string_view) { return true; };
  /// The page-side modules; the program's own when empty.
  std::vector<std::string> page_scripts;
  /// The hosts the pages may reach over https.
  std::vector<std::string> remote_hosts;
};

class TestShell {
public:
  explicit TestShell(ShellOptions options);
  ~TestShell();

  QtShell& shell() { return *shell_; }
  /// Builds a window on `page` and waits for its page to finish loading.
  ShellPageWindow& open(const WindowSpec& spec);
  ShellPageWindow* find(const std::string& label);

  /// Runs script in the page and gives its value as JSON (null for undefined).
  nlohmann::json eval(ShellPageWindow& window, const QString& script);
  /// Runs an expression that gives a promise and waits for it; {"ok": bool, "value": ...}.
  nlohmann::json await(ShellPageWindow& window, const QString& expression, int ms = 15000);

private:
  std::unique_ptr<QtShell> shell_;
};

/// A minimal HTML page with `script` as its first and only script.
std::string page_with_script(const std::string& script, const std::string& body = "");

} // namespace thudwick::test
