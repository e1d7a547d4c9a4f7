#include "qt_fixture.h"

#include "context/app_context.h"
#include "context/settings_window_grants.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

namespace thudwick::test {

using json = nlohmann::json;

std::vector<std::string> program_page_scripts() {
  std::vector<std::string> scripts;
  for (std::string_view script : built_in_page_scripts().in_order())
    scripts.emplace_back(script);
  return scripts;
}

const AccessRules& test_access_rules() {
  static const AccessRules rules = settings_window_access_rules(true);
  return rules;
}

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TestShell::TestShell(ShellOptions options) {
  ShellConfig config;
  config.product_name = "Thudwick";
  config.version = "0.1.3";
  config.identifier = "com.thudwick.desktop";
  auto assets = std::make_shared<std::map<std::string, std::string>>(std::move(options.assets));
  config.lookup_asset = [assets](std::string_view path) -> std::optional<std::string> {
    auto found = assets->find(std::string(path));
    if (found == assets->end())
      return std::nullopt;
    return found->second;
  };
  config.page_scripts =
      options.page_scripts.empty() ? program_page_scripts() : std::move(options.page_scripts);
  config.window_icon = {2, 2, std::vector<std::uint8_t>(16, 200)};
  config.access_rules = &test_access_rules();
  config.link_allowed = options.link_allowed;
  config.remote_hosts = std::move(options.remote_hosts);

  QtShellBuilder builder;
  builder.with_dialogs().with_link_opener();
  if (options.commands)
    builder.invoke_handler(options.commands);
  if (options.window_events)
    builder.on_window_event(options.window_events);
  int argc = 0;
  auto built = builder.build(argc, nullptr, std::move(config));
  if (!built.shell)
    ADD_FAILURE() << "shell not built: " << built.error;
  shell_ = std::move(built.shell);
}

TestShell::~TestShell() {
  shell_.reset();
  // Let the deleted pages finish going away before the next test builds a shell.
  QCoreApplication::processEvents();
}

ShellPageWindow* TestShell::find(const std::string& label) {
  for (auto* window : shell_->windows())
    if (window->label() == label)
      return window;
  return nullptr;
}

ShellPageWindow& TestShell::open(const WindowSpec& spec) {
  auto handle = shell_->create_window(spec);
  const std::string error = handle ? std::string() : handle.error();
  EXPECT_TRUE(handle) << error;
  ShellPageWindow* window = find(spec.label);
  if (!window)
    throw std::runtime_error("window was not built: " + error);
  bool loaded = false;
  // Disconnected before `loaded` goes: a later load of the page (a refused navigation ends in
  // one) would otherwise write into a finished stack frame.
  const QMetaObject::Connection connection =
      QObject::connect(&window->shell_page(), &QWebEnginePage::loadFinished, window,
                       [&loaded](bool) { loaded = true; });
  EXPECT_TRUE(wait_until([&] { return loaded; })) << "page did not load";
  QObject::disconnect(connection);
  return *window;
}

nlohmann::json TestShell::eval(ShellPageWindow& window, const QString& script) {
  bool done = false;
  std::string result = "null";
  // Global eval of the quoted text: statements are allowed, the last value is the result.
  const QString quoted = QString::fromStdString(json(script.toStdString()).dump());
  window.shell_page().runJavaScript(
      QStringLiteral("(() => { const v = (0, eval)(") + quoted +
          QStringLiteral("); return JSON.stringify(v === undefined ? null : v) ?? 'null'; })()"),
      [&](const QVariant& value) {
        result = value.toString().toStdString();
        done = true;
      });
  EXPECT_TRUE(wait_until([&] { return done; })) << "script did not finish";
  return nlohmann::json::parse(result, nullptr, false);
}

nlohmann::json TestShell::await(ShellPageWindow& window, const QString& expression, int ms) {
  static int round = 0;
  const QString slot = QStringLiteral("__awaited%1").arg(++round);
  window.shell_page().runJavaScript(
      QStringLiteral("window.%1 = undefined; Promise.resolve().then(() => (%2)).then("
                     "v => { window.%1 = JSON.stringify({ok: true, value: v ?? null}); },"
                     "e => { window.%1 = JSON.stringify({ok: false, value: "
                     "(e instanceof Error ? e.message : e) ?? null}); });")
          .arg(slot, expression));
  nlohmann::json result;
  wait_until(
      [&] {
        auto text = eval(window, QStringLiteral("window.%1 ?? null").arg(slot));
        if (text.is_string())
          result = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
        return text.is_string();
      },
      ms);
  return result;
}

std::string page_with_script(const std::string& script, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title><script>" + script +
         "</script></head><body>" + body + "</body></html>";
}

} // namespace thudwick::test
