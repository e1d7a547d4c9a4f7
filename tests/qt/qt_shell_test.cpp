// The Qt shell with real Qt WebEngine pages on the offscreen platform: the settings window's
// properties, close hides, the page-side object before the page's first script, fixed
// members, the access check, command replies, events from any thread, navigation and links.

#include "context/link_check.h"
#include "main/invoke_handler.h"
#include "main/settings_window.h"
#include "platform/qt/request_guard.h"
#include "qt_fixture.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace thudwick::test {
namespace {

using json = nlohmann::json;

// The page records what its first script finds, before anything of its own runs.
const std::string kProbePage = page_with_script(R"(
  window.firstSight = {
    native: typeof window.__NATIVE__,
    invoke: typeof window.__NATIVE__?.core?.invoke,
    listen: typeof window.__NATIVE__?.event?.listen,
    unlisten: typeof window.__NATIVE__?.event?.unlisten,
    emit: typeof window.__NATIVE__?.event?.emit,
    dialogOpen: typeof window.__NATIVE__?.dialog?.open,
    shellOpen: typeof window.__NATIVE__?.shell?.open,
    members: Object.keys(window.__NATIVE__ ?? {}).sort(),
  };
  window.loadedOnce = (window.loadedOnce ?? 0) + 1;
)",
                                                "<a id=out href=\"https://example.org/x\" "
                                                "target=\"_blank\"><span id=inner>out</span></a>"
                                                "<a id=same href=\"https://example.org/y\">y</a>");

ShellOptions probe_options() {
  ShellOptions options;
  options.assets = {{"/settings.html", kProbePage}, {"/other.html", kProbePage}};
  options.window_events = handle_window_event;
  return options;
}

WindowSpec other_window() {
  WindowSpec spec;
  spec.label = "other";
  spec.page = "other.html";
  spec.title = "Other";
  spec.visible = false;
  return spec;
}

TEST(QtShell, SettingsWindowHasItsFixedProperties) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Thudwick - Settings"));
  EXPECT_FALSE(window.isVisible()) << "built hidden";
  EXPECT_EQ(window.size(), QSize(480, 620));
  EXPECT_EQ(window.minimumSize(), QSize(480, 620)) << "not resizable";
  EXPECT_EQ(window.maximumSize(), QSize(480, 620)) << "not resizable";
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(window.shell_page().url(), QUrl(QStringLiteral("thudwick://localhost/settings.html")));
  EXPECT_FALSE(window.windowIcon().isNull()) << "the application's window icon";
  // Centred on the screen it was made on.
  const QRect area = window.screen()->availableGeometry();
  EXPECT_NEAR(window.geometry().center().x(), area.center().x(), 2);
  EXPECT_NEAR(window.geometry().center().y(), area.center().y(), 2);

  show_settings_window(shell.shell());
  EXPECT_TRUE(window.isVisible());
}

TEST(QtShell, ClosingTheSettingsWindowHidesItAndKeepsItsPage) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  show_settings_window(shell.shell());
  shell.eval(window, "window.kept = 'state'");
  ASSERT_TRUE(window.isVisible());

  EXPECT_FALSE(window.close()) << "the close is cancelled";
  EXPECT_FALSE(window.isVisible());
  ASSERT_EQ(shell.find("settings"), &window) << "the window still exists";

  show_settings_window(shell.shell());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(shell.eval(window, "window.kept"), json("state"));
  EXPECT_EQ(shell.eval(window, "window.loadedOnce"), json(1)) << "the page was not reloaded";
}

TEST(QtShell, AnotherWindowClosesNormally) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(other_window());
  window.show();
  EXPECT_TRUE(window.close());
  EXPECT_EQ(shell.find("other"), nullptr);
  EXPECT_EQ(shell.shell().get_window("other"), nullptr);
}

TEST(QtShell, PageSideObjectIsCompleteBeforeThePagesFirstScript) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  json seen = shell.eval(window, "window.firstSight");
  EXPECT_EQ(seen["native"], "object");
  EXPECT_EQ(seen["invoke"], "function");
  EXPECT_EQ(seen["listen"], "function");
  EXPECT_EQ(seen["unlisten"], "function");
  EXPECT_EQ(seen["emit"], "function");
  EXPECT_EQ(seen["dialogOpen"], "function");
  EXPECT_EQ(seen["shellOpen"], "function");
  for (const char* member : {"app", "core", "dialog", "event", "image", "menu", "path", "shell",
                             "tray", "webview", "window"}) {
    EXPECT_NE(std::find(seen["members"].begin(), seen["members"].end(), json(member)),
              seen["members"].end())
        << member;
  }
}

TEST(QtShell, WithoutTheCoreModuleThereIsNoDialogOrShellMember) {
  ShellOptions options = probe_options();
  auto scripts = program_page_scripts();
  options.page_scripts = {scripts[1], scripts[2]};
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  EXPECT_EQ(shell.eval(window, "window.firstSight.native"), json("undefined"));
  EXPECT_EQ(shell.eval(window, "typeof window.__NATIVE__"), json("undefined"));
}

TEST(QtShell, DialogAndShellMembersCannotBeReplaced) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  json outcome = shell.eval(window, R"((() => {
    const dialog = __NATIVE__.dialog, shell = __NATIVE__.shell;
    __NATIVE__.dialog = { open: () => 'fake' };
    __NATIVE__.shell = null;
    let redefined = true;
    try { Object.defineProperty(__NATIVE__, 'dialog', { value: 1 }); } catch (e) { redefined = false; }
    let deleted = delete __NATIVE__.shell;
    let changed = true;
    try { __NATIVE__.dialog.open = () => 'fake'; changed = __NATIVE__.dialog.open() === 'fake'; }
    catch (e) { changed = false; }
    return { dialogSame: __NATIVE__.dialog === dialog, shellSame: __NATIVE__.shell === shell,
             redefined, deleted, changed };
  })())");
  EXPECT_EQ(outcome["dialogSame"], true);
  EXPECT_EQ(outcome["shellSame"], true);
  EXPECT_EQ(outcome["redefined"], false);
  EXPECT_EQ(outcome["deleted"], false);
  EXPECT_EQ(outcome["changed"], false);
}

TEST(QtShell, TheModuleHelperKeepsCoreAsThePageKnowsItAndReplacesNoMember) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  json outcome = shell.eval(window, R"((() => {
    const core = __NATIVE__.core, dialog = __NATIVE__.dialog;
    let replaced = true;
    try { core.addModule('dialog', () => ({ open: () => 'fake' })); } catch (e) { replaced = false; }
    return { keys: Object.keys(core).sort(), replaced, dialogSame: __NATIVE__.dialog === dialog };
  })())");
  EXPECT_EQ(outcome["keys"], json::array({"invoke", "ready"}));
  EXPECT_EQ(outcome["replaced"], false);
  EXPECT_EQ(outcome["dialogSame"], true);
}

TEST(QtShell, TheAccessCheckDecidesEveryBuiltInOperation) {
  TestShell shell(probe_options());
  ShellPageWindow& settings = shell.open(settings_window_spec());
  ShellPageWindow& other = shell.open(other_window());

  struct Case {
    ShellPageWindow* window;
    const char* call;
    bool ok;
    const char* value; // JSON of the answer when it passes
  };
  const Case cases[] = {
      {&settings, "__NATIVE__.app.version()", true, R"("0.1.3")"},
      {&settings, "__NATIVE__.window.title()", true, R"("Thudwick - Settings")"},
      {&settings, "__NATIVE__.window.setTitle({value: 'changed'})", false, nullptr},
      {&settings, "__NATIVE__.shell.execute('sh', ['-c', 'true'])", false, nullptr},
      {&settings, "__NATIVE__.shell.spawn('sh', [])", false, nullptr},
      {&settings, "__NATIVE__.core.invoke('window.no_such_operation', {})", false, nullptr},
      {&settings, "__NATIVE__.path.join({paths: ['a', 'b', '../c']})", true, R"("a/c")"},
      // Granted but not offered by this shell: a clear error.
      {&settings, "__NATIVE__.webview.internalToggleDevtools()", false, nullptr},
      // Every grant names the window "settings".
      {&other, "__NATIVE__.app.version()", false, nullptr},
      {&other, "__NATIVE__.window.title()", false, nullptr},
  };
  for (const auto& c : cases) {
    json answer = shell.await(*c.window, QString::fromUtf8(c.call));
    EXPECT_EQ(answer["ok"], c.ok) << c.call << " -> " << answer.dump();
    if (c.ok && c.value) {
      EXPECT_EQ(answer["value"], json::parse(c.value)) << c.call;
    }
    if (!c.ok) {
      EXPECT_TRUE(answer["value"].is_string()) << c.call << " rejects with a text";
    }
  }
  EXPECT_EQ(settings.windowTitle(), QStringLiteral("Thudwick - Settings"))
      << "set_title did nothing";
  json denied = shell.await(settings, "__NATIVE__.window.setTitle({value: 'x'})");
  EXPECT_NE(denied["value"].get<std::string>().find("not allowed"), std::string::npos);
  json offered = shell.await(settings, "__NATIVE__.webview.internalToggleDevtools()");
  EXPECT_NE(offered["value"].get<std::string>().find("not offered"), std::string::npos);
}

TEST(QtShell, BuiltInOperationsRefuseBadCallsWithTheirOwnTexts) {
  ShellOptions options = probe_options();
  options.link_allowed = [](std::string_view target) { return target != "https://refused/"; };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  const struct {
    const char* name;
    const char* args;
    bool ok;
    const char* value; // the reply's JSON, or the rejection's text
  } cases[] = {
      {"path.basename", R"({})", false, "argument path must be a text"},
      {"path.basename", R"({"path": "a/b.txt", "ext": 1})", false, "argument ext must be a text"},
      {"path.basename", R"({"path": "a/b.txt", "ext": ".txt"})", true, R"("b")"},
      {"path.extname", R"({"path": "a/b"})", false, "the path has no extension"},
      {"path.extname", R"({"path": "a/b.txt"})", true, R"("txt")"},
      {"path.dirname", R"({"path": 7})", false, "argument path must be a text"},
      {"path.join", R"({"paths": "a"})", false, "argument paths must be a list of texts"},
      {"path.join", R"({"paths": ["a", 1]})", false, "argument paths must be a list of texts"},
      {"path.resolve_directory", R"({})", false, "argument directory must be a text"},
      {"path.resolve_directory", R"({"directory": "Nowhere"})", false, "unknown directory Nowhere"},
      {"path.resolve_directory", R"({"directory": "Home", "path": 2})", false,
       "argument path must be a text"},
      {"window.title", R"({"label": "missing"})", false, "no window labelled missing"},
      {"window.title", R"({"label": 5})", false, "argument label must be a text"},
      {"window.title", R"({"label": "settings"})", true, R"("Thudwick - Settings")"},
      {"window.monitor_from_point", R"({"x": 1})", false, "arguments x and y must be numbers"},
      {"webview.internal_toggle_devtools", R"({"label": "missing"})", false,
       "no window labelled missing"},
      {"webview.internal_toggle_devtools", R"({})", false,
       "operation webview.internal_toggle_devtools is not offered by this shell"},
      {"event.listen", R"({})", false, "argument event must be a text"},
      {"event.emit_to", R"({"event": "x"})", false, "argument target must be a text"},
      {"event.emit_to", R"({"target": "settings"})", false, "argument event must be a text"},
      {"dialog.message", R"({})", false, "argument message must be a text"},
      {"dialog.message", R"({"message": "m", "kind": 3})", false, "argument kind must be a text"},
      {"dialog.ask", R"({"message": "m", "title": 1, "cancelLabel": 1})", false,
       "argument title must be a text"},
      {"dialog.ask", R"({"message": "m", "cancelLabel": 1})", false,
       "argument cancelLabel must be a text"},
      {"dialog.open", R"({"title": 1})", false, "argument title must be a text"},
      {"dialog.save", R"({"defaultPath": false})", false, "argument defaultPath must be a text"},
      {"shell.open", R"({})", false, "argument path must be a text"},
      {"shell.open", R"({"path": "https://refused/"})", false, kLinkTargetRejected},
  };
  for (const auto& c : cases) {
    bool settled = false;
    bool ok = !c.ok;
    std::string reply;
    shell.shell().handle_call(window, /*own_page=*/true, c.name, c.args,
                              [&](bool passed, const std::string& json_text) {
                                settled = true;
                                ok = passed;
                                reply = json_text;
                              });
    ASSERT_TRUE(settled) << c.name << " " << c.args;
    EXPECT_EQ(ok, c.ok) << c.name << " " << c.args << " -> " << reply;
    EXPECT_EQ(json::parse(reply), c.ok ? json::parse(c.value) : json(c.value))
        << c.name << " " << c.args;
  }
  EXPECT_EQ(shell.shell().windows().size(), 1U);
}

TEST(QtShell, WindowStateOperationsAnswerWithTheWindowsState) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  auto answer = [&](const char* name) {
    std::string reply;
    bool ok = false;
    shell.shell().handle_call(window, /*own_page=*/true, name, "{}",
                              [&](bool passed, const std::string& json_text) {
                                ok = passed;
                                reply = json_text;
                              });
    EXPECT_TRUE(ok) << name << " -> " << reply;
    return reply;
  };
  // The settings window: built hidden, of fixed size, with a frame and a close button only.
  const struct {
    const char* name;
    const char* reply;
  } cases[] = {
      {"window.is_visible", "false"},       {"window.is_minimized", "false"},
      {"window.is_maximized", "false"},     {"window.is_fullscreen", "false"},
      {"window.is_resizable", "false"},     {"window.is_minimizable", "false"},
      {"window.is_maximizable", "false"},   {"window.is_closable", "true"},
      {"window.is_decorated", "true"},      {"window.is_enabled", "true"},
      {"window.is_always_on_top", "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.name), c.reply) << c.name;
  show_settings_window(shell.shell());
  EXPECT_EQ(answer("window.is_visible"), "true");
}

TEST(QtShell, CallsFromPagesTheProgramDoesNotServeAreRefused) {
  std::atomic<int> commands{0};
  ShellOptions options = probe_options();
  options.commands = [&](CommandCall& call, ShellHandle&) {
    ++commands;
    call.resolve(nullptr);
    return true;
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  for (const char* name : {"get_settings", "window:show", "event:listen"}) {
    bool settled = false;
    bool ok = true;
    shell.shell().handle_call(window, /*own_page=*/false, name, R"({"event":"x"})",
                              [&](bool passed, const std::string&) {
                                settled = true;
                                ok = passed;
                              });
    EXPECT_TRUE(settled) << name;
    EXPECT_FALSE(ok) << name;
  }
  EXPECT_EQ(commands, 0) << "no command body ran";
}

TEST(QtShell, NavigationStaysOnTheProgramsOwnPages) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  const QUrl own = window.shell_page().url();
  for (const char* script :
       {"location.href = 'https://example.org/'", "location.href = 'data:text/html,<p>x</p>'",
        "location.href = 'about:blank'", "location.replace('about:blank')",
        "location.href = 'about:srcdoc'", "document.getElementById('same').click()",
        "void window.open('thudwick://localhost/other.html')",
        "document.body.appendChild(document.createElement('iframe')).src ="
        " 'https://example.org/'"}) {
    shell.eval(window, QString::fromUtf8(script));
    // Give a navigation the chance to happen before looking.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(window.shell_page().url(), own) << script;
    EXPECT_EQ(shell.eval(window, "window.loadedOnce"), json(1)) << script;
  }
  EXPECT_EQ(shell.shell().windows().size(), 1U) << "no window was opened";
}

TEST(QtShell, ThePageCannotReadLocalFiles) {
  TempDir dir;
  const auto secret = dir / "secret.txt";
  write_file(secret, "local");
  const auto picture = dir / "picture.png";
  QImage pixel(1, 1, QImage::Format_RGB32);
  pixel.fill(Qt::red);
  ASSERT_TRUE(pixel.save(QString::fromStdString(picture.string()), "PNG"));
  auto url_of = [](const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
  };
  const std::string file_url = url_of(secret);
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  // Each probe settles with what the page got to see of the file: its text, or "refused".
  const std::string probes[] = {
      "fetch('" + file_url + "').then(r => r.text()).catch(() => 'refused')",
      "new Promise(done => { const x = new XMLHttpRequest(); x.open('GET', '" + file_url +
          "'); x.onload = () => done(x.responseText); x.onerror = () => done('refused');"
          " x.send(); })",
      "new Promise(done => { const i = new Image(); i.onload = () => done('loaded');"
      " i.onerror = () => done('refused'); i.src = '" +
          url_of(picture) + "'; })",
  };
  for (const auto& probe : probes) {
    json seen = shell.await(window, QString::fromStdString(probe));
    EXPECT_EQ(seen["ok"], true) << probe;
    EXPECT_EQ(seen["value"], "refused") << probe;
  }
}

TEST(QtShell, PagesMayRequestTheirOwnSchemeInMemoryUrlsAndTheNamedHostsOverHttps) {
  const std::vector<std::string> hosts = {"fonts.googleapis.com", "fonts.gstatic.com"};
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"thudwick://localhost/settings.html", true},
      {"thudwick://localhost/assets/logo-4k.png", true},
      {"thudwick://elsewhere/settings.html", false},
      {"data:text/plain,x", true},
      {"blob:thudwick://localhost/4f6a1c2e-0000-4000-8000-000000000000", true},
      {"https://fonts.googleapis.com/css2?family=Inter", true},
      {"https://fonts.gstatic.com/s/inter/v1/inter.woff2", true},
      {"https://FONTS.GSTATIC.COM/s/inter.woff2", true},
      {"https://fonts.gstatic.com:8443/s/inter.woff2", true},
      {"http://fonts.gstatic.com/s/inter.woff2", false},
      {"wss://fonts.gstatic.com/", false},
      {"ftp://fonts.gstatic.com/", false},
      {"https://sub.fonts.gstatic.com/", false},
      {"https://fonts.gstatic.com.example.org/", false},
      {"https://example.org/fonts.gstatic.com", false},
      {"https://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"qrc:/qtwebchannel/qwebchannel.js", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_may_request(QUrl(QString::fromUtf8(c.url)), hosts), c.allowed) << c.url;
  EXPECT_FALSE(page_may_request(QUrl(QStringLiteral("https://fonts.gstatic.com/")), {}))
      << "no named host, no network";
}

TEST(QtShell, ThePageLoadsItsOwnAssetsAndConnectsToNoAddressButTheNamedHosts) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      ++connections;
      socket->abort();
      socket->deleteLater();
    }
  });
  const QString port = QString::number(server.serverPort());

  QByteArray picture;
  QBuffer buffer(&picture);
  buffer.open(QIODevice::WriteOnly);
  QImage pixels(3, 2, QImage::Format_RGB32);
  pixels.fill(Qt::blue);
  ASSERT_TRUE(pixels.save(&buffer, "PNG"));
  ShellOptions options = probe_options();
  options.assets.emplace("/assets/picture.png", picture.toStdString());
  // The server's own address stands for a named host; "localhost" reaches the same server by
  // a name that is not named.
  options.remote_hosts = {"127.0.0.1"};
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());

  const QString image = QStringLiteral(
      "new Promise(done => { const i = new Image(); i.onload = () => done(i.naturalWidth + 'x' +"
      " i.naturalHeight); i.onerror = () => done('refused'); i.src = '%1'; })");
  const QString xhr = QStringLiteral(
      "new Promise(done => { const x = new XMLHttpRequest(); x.open('GET', '%1');"
      " x.onload = () => done(String(x.status)); x.onerror = () => done('refused'); x.send(); })");
  const QString socket = QStringLiteral(
      "new Promise(done => { const s = new WebSocket('%1'); s.onopen = () => done('open');"
      " s.onerror = () => done('refused'); })");
  const QString fetch = QStringLiteral("fetch('%1').then(() => 'reached', () => 'refused')");
  const struct {
    QString probe;
    const char* seen;
  } own[] = {
      {image.arg(QStringLiteral("assets/picture.png")), "3x2"},
      {xhr.arg(QStringLiteral("thudwick://localhost/assets/picture.png")), "200"},
  };
  for (const auto& c : own) {
    json seen = shell.await(window, c.probe);
    EXPECT_EQ(seen["value"], json(c.seen)) << c.probe.toStdString();
  }

  const QString refused[] = {
      fetch.arg(QStringLiteral("http://127.0.0.1:%1/plain").arg(port)),
      fetch.arg(QStringLiteral("https://localhost:%1/unnamed").arg(port)),
      image.arg(QStringLiteral("https://localhost:%1/unnamed.png").arg(port)),
      xhr.arg(QStringLiteral("http://127.0.0.1:%1/plain").arg(port)),
      socket.arg(QStringLiteral("ws://127.0.0.1:%1/").arg(port)),
      socket.arg(QStringLiteral("wss://127.0.0.1:%1/").arg(port)),
  };
  for (const auto& probe : refused) {
    json seen = shell.await(window, probe);
    EXPECT_EQ(seen["value"], json("refused")) << probe.toStdString();
  }
  wait_until([] { return false; }, 300);
  EXPECT_EQ(connections, 0) << "a refused request reached the network";

  // The named host over https is let through: it connects (and fails its handshake here).
  shell.await(window, fetch.arg(QStringLiteral("https://127.0.0.1:%1/named").arg(port)));
  EXPECT_TRUE(wait_until([&] { return connections > 0; }, 5000));
}

class UrlCatcher : public QObject {
  Q_OBJECT
public:
  std::vector<std::string> opened;
public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

TEST(QtShell, LinksForANewWindowGoThroughTheLinkCheck) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  ShellOptions options = probe_options();
  options.link_allowed = [](std::string_view target) {
    return target.substr(0, 20) == "https://example.org/";
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());

  shell.eval(window, "document.getElementById('inner').click()");
  EXPECT_TRUE(wait_until([&] { return !catcher.opened.empty(); }, 5000));
  EXPECT_EQ(catcher.opened, std::vector<std::string>{"https://example.org/x"});
  EXPECT_EQ(shell.eval(window, "location.href"), json("thudwick://localhost/settings.html"));

  json refused = shell.await(window, "__NATIVE__.shell.open('https://elsewhere.org/')");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(catcher.opened.size(), 1U) << "a refused link opens nothing";
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST(QtShell, CommandsSettleWithTheirReplyOrTheirError) {
  ShellOptions options = probe_options();
  options.commands = [](CommandCall& call, ShellHandle&) {
    if (call.name() == "echo") {
      // Arguments that are not one object reach the command marked so, for it to decide.
      call.resolve(call.arguments().ok ? call.arguments().object : json("not an object"));
      return true;
    }
    if (call.name() == "fail") {
      call.reject("it failed: \"quoted\"");
      return true;
    }
    if (call.name() == "nothing") {
      call.resolve(nullptr);
      return true;
    }
    return false;
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());

  struct Case {
    const char* call;
    bool ok;
    const char* value;
  };
  const Case cases[] = {
      {"__NATIVE__.core.invoke('echo', {filePaths: ['a', 'b'], n: 2.5})", true,
       R"({"filePaths":["a","b"],"n":2.5})"},
      {"__NATIVE__.core.invoke('echo')", true, "{}"},
      {"__NATIVE__.core.invoke('nothing', {})", true, "null"},
      {"__NATIVE__.core.invoke('fail', {})", false, R"("it failed: \"quoted\"")"},
      {"__NATIVE__.core.invoke('Echo', {})", false, R"("command Echo not found")"},
      {"__NATIVE__.core.invoke('echo', [1, 2])", true, R"("not an object")"},
  };
  for (const auto& c : cases) {
    json answer = shell.await(window, QString::fromUtf8(c.call));
    EXPECT_EQ(answer["ok"], c.ok) << c.call << " -> " << answer.dump();
    if (c.value) {
      EXPECT_EQ(answer["value"], json::parse(c.value)) << c.call;
    }
  }
}

TEST(QtShell, RepliesAndEventsReachThePageAsWrittenAndEventsComeFirst) {
  ShellOptions options = probe_options();
  options.commands = [](CommandCall& call, ShellHandle& app) {
    if (call.name() != "announce")
      return false;
    // As a command does: the event while the call is being answered, then the reply.
    app.emit_event("told", R"({"z":1,"a":0.00005})");
    call.resolve_json(R"({"second":[2,1],"first":0.00005})");
    return true;
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  shell.eval(window, "window.seen = []");
  ASSERT_EQ(shell.await(window, "__NATIVE__.event.listen('told', e => seen.push(['event', "
                                "Object.keys(e.payload), JSON.stringify(e.payload)]))"
                                ".then(() => true)")["ok"],
            true);

  ASSERT_EQ(shell.await(window, "__NATIVE__.core.invoke('announce').then(r => seen.push(['reply', "
                                "Object.keys(r), JSON.stringify(r)]))")["ok"],
            true);
  EXPECT_EQ(shell.eval(window, "seen"), json::parse(R"([
      ["event", ["z", "a"], "{\"z\":1,\"a\":0.00005}"],
      ["reply", ["second", "first"], "{\"second\":[2,1],\"first\":0.00005}"]])"));

  // A page's own emit: its payload goes round as the page wrote it.
  shell.eval(window, "seen = []");
  ASSERT_EQ(shell.await(window, "__NATIVE__.event.emit('told', {b: 1, a: 0.00005})")["ok"], true);
  EXPECT_TRUE(wait_until([&] { return shell.eval(window, "seen.length") == json(1); }, 5000));
  EXPECT_EQ(shell.eval(window, "seen[0]"),
            json::parse(R"(["event", ["b", "a"], "{\"b\":1,\"a\":0.00005}"])"));
}

TEST(QtShell, ArgumentsTooDeepAreRefusedAndTheShellCarriesOn) {
  std::vector<std::map<std::string, std::string, std::less<>>> refused;
  std::vector<bool> objects;
  ShellOptions options = probe_options();
  options.commands = [&](CommandCall& call, ShellHandle&) {
    refused.push_back(call.arguments().refused);
    objects.push_back(call.arguments().ok);
    call.resolve(call.arguments().object);
    return true;
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  shell.eval(window, "window.seen = []");
  ASSERT_EQ(shell.await(window, "__NATIVE__.event.listen('deep', e => seen.push(e.payload))"
                                ".then(() => true)")["ok"],
            true);

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string answer_part; // in the reply's text
  };
  const Case cases[] = {
      {"event.emit", R"({"event":"deep","payload":)" + deep + "}", false,
       "recursion limit exceeded"},
      {"event.emit_to", R"({"target":"settings","event":"deep","payload":)" + deep + "}", false,
       "recursion limit exceeded"},
      {"save_settings", R"({"newSettings":)" + deep + R"(,"kept":1})", true, R"({"kept":1})"},
      // Beyond a double's range is no reason to refuse: the infinity of its sign.
      {"set_sensitivity", R"({"value":-1e400})", true, R"({"value":null})"},
      // Handed on as no object, and no tree of it built.
      {"save_settings", deep, true, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.substr(0, 50));
    std::optional<std::pair<bool, std::string>> answer;
    shell.shell().handle_call(window, /*own_page=*/true, c.name, c.args,
                              [&](bool ok, const std::string& text) { answer.emplace(ok, text); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, c.ok) << answer->second;
    EXPECT_NE(answer->second.find(c.answer_part), std::string::npos) << answer->second;
  }
  ASSERT_EQ(refused.size(), 3U);
  EXPECT_EQ(refused[0].at("newSettings"), "recursion limit exceeded");
  EXPECT_TRUE(refused[1].empty());
  EXPECT_EQ(objects, (std::vector<bool>{true, true, false}));
  wait_until([] { return false; }, 300);
  EXPECT_EQ(shell.eval(window, "seen"), json::array()) << "no refused event went out";

  // An event's number beyond a double's range goes on as written, and the page reads it as
  // the infinity JavaScript makes of it.
  std::optional<std::pair<bool, std::string>> answer;
  shell.shell().handle_call(window, /*own_page=*/true, "event.emit",
                            R"({"event":"deep","payload":[-1e400]})",
                            [&](bool ok, const std::string& text) { answer.emplace(ok, text); });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first) << answer->second;
  EXPECT_TRUE(wait_until([&] { return shell.eval(window, "seen.length") == json(1); }, 5000));
  EXPECT_EQ(shell.eval(window, "seen[0][0] === -Infinity"), json(true));
}

TEST(QtShell, TheProgramsCommandsWithoutArgumentsTakeAnyArgumentsAPageSends) {
  // The program's own dispatcher behind the shell: a page's arguments that are no object do
  // not stop a command that reads none. Built-in operations still need an object.
  ShellOptions options = probe_options();
  options.commands = [](CommandCall& call, ShellHandle& shell) {
    return invoke_handler(call, shell);
  };
  TestShell shell(std::move(options));
  ShellPageWindow& window = shell.open(settings_window_spec());
  for (const char* command :
       {"get_port_capabilities", "get_detector_capabilities", "get_runtime_diagnostics"}) {
    std::optional<std::pair<bool, std::string>> expected;
    shell.shell().handle_call(
        window, /*own_page=*/true, command, "{}",
        [&](bool ok, const std::string& text) { expected.emplace(ok, text); });
    ASSERT_TRUE(expected && expected->first) << command;
    for (const char* args : {"", "5", "[1]", R"("x")", "true", "null"}) {
      SCOPED_TRACE(std::string(command) + " with " + args);
      std::optional<std::pair<bool, std::string>> answer;
      shell.shell().handle_call(
          window, /*own_page=*/true, command, args,
          [&](bool ok, const std::string& text) { answer.emplace(ok, text); });
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, *expected);
    }
  }
  std::optional<std::pair<bool, std::string>> builtin;
  shell.shell().handle_call(window, /*own_page=*/true, "event.emit", "5",
                            [&](bool ok, const std::string& text) { builtin.emplace(ok, text); });
  ASSERT_TRUE(builtin);
  EXPECT_FALSE(builtin->first);
  EXPECT_NE(builtin->second.find("must be a JSON object"), std::string::npos) << builtin->second;
}

TEST(QtShell, EventsFromAnyThreadReachTheListeningPagesOnly) {
  auto owned = std::make_unique<TestShell>(probe_options());
  TestShell& shell = *owned;
  ShellPageWindow& settings = shell.open(settings_window_spec());
  ShellPageWindow& other = shell.open(other_window());
  for (ShellPageWindow* window : {&settings, &other})
    shell.eval(*window, "window.heard = []");
  ASSERT_EQ(shell.await(settings, "__NATIVE__.event.listen('slap-count-changed', "
                                  "e => heard.push([e.event, e.payload])).then(() => true)")["ok"],
            true);

  std::shared_ptr<AppHandle> handle = shell.shell().share();
  std::thread worker([handle] {
    handle->emit_event("slap-count-changed", "41");
    handle->emit_event("settings-changed", R"({"enabled":true})");
    handle->emit_event("slap-count-changed", "42");
  });
  worker.join();
  EXPECT_TRUE(wait_until([&] { return shell.eval(settings, "heard.length") == json(2); }, 5000));
  EXPECT_EQ(shell.eval(settings, "heard"),
            json::parse(R"([["slap-count-changed",41],["slap-count-changed",42]])"));
  EXPECT_EQ(shell.eval(other, "heard"), json::array())
      << "a page that does not listen hears nothing";

  // A page's own emit comes back to its listeners; after unlisten nothing more arrives.
  shell.eval(settings, "heard = []");
  ASSERT_EQ(shell.await(settings, "__NATIVE__.event.listen('ping', e => heard.push(e.payload))"
                                  ".then(stop => { window.stopPing = stop; return true; })")["ok"],
            true);
  shell.await(settings, "__NATIVE__.event.emit('ping', {n: 1})");
  EXPECT_TRUE(wait_until([&] { return shell.eval(settings, "heard.length") == json(1); }, 5000));
  EXPECT_EQ(shell.eval(settings, "heard[0]"), json::parse(R"({"n":1})"));
  shell.await(settings, "window.stopPing()");
  shell.await(settings, "__NATIVE__.event.emit('ping', {n: 2})");
  handle->emit_event("ping", "3");
  wait_until([] { return false; }, 300);
  EXPECT_EQ(shell.eval(settings, "heard.length"), json(1));

  // Once the shell is gone, a copied handle drops the event instead of failing.
  owned.reset();
  handle->emit_event("slap-count-changed", "43");
  QCoreApplication::processEvents();
}

TEST(QtShell, TheFilePickerAnswersWithThePathsChosen) {
  TestShell shell(probe_options());
  ShellPageWindow& window = shell.open(settings_window_spec());
  const std::string folder = QDir::tempPath().toStdString();

  shell.eval(window, "window.picked = undefined; __NATIVE__.dialog.open({multiple: true, "
                     "filters: [{name: 'Audio', extensions: ['wav', 'mp3', 'ogg', 'flac']}]})"
                     ".then(v => window.picked = {v}, e => window.picked = {e})");
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(wait_until([&] {
    dialog = window.findChild<QFileDialog*>();
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->nameFilters(), QStringList{"Audio (*.wav *.mp3 *.ogg *.flac)"});
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  dialog->reject();
  EXPECT_TRUE(
      wait_until([&] { return shell.eval(window, "window.picked !== undefined") == json(true); }));
  EXPECT_EQ(shell.eval(window, "window.picked"), json::parse(R"({"v":null})"))
      << "cancel gives null";

  shell.eval(window, "window.picked = undefined; __NATIVE__.dialog.open({directory: true})"
                     ".then(v => window.picked = {v}, e => window.picked = {e})");
  ASSERT_TRUE(wait_until([&] {
    dialog = window.findChild<QFileDialog*>();
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  dialog->setDirectory(QString::fromStdString(folder));
  dialog->selectFile(QString::fromStdString(folder));
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_TRUE(
      wait_until([&] { return shell.eval(window, "window.picked !== undefined") == json(true); }));
  json picked = shell.eval(window, "window.picked");
  ASSERT_TRUE(picked["v"].is_string()) << picked.dump();
}

} // namespace
} // namespace thudwick::test

#include "qt_shell_test.moc"
