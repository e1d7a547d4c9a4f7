// The real program under Xvfb with a private session bus, the test tray host and a private
// sound server: its first start, the tray menu over dbusmenu, the page following the tray,
// the close button, the single-instance hand-over and the exit; starts without a display, with
// the runtime folder's name taken, with the hand-over socket crowded, and before the tray host.

#include "qt/desktop.h"
#include "settings/settings.h"
#include "settings/settings_json.h"

#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace thudwick::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kTitle = "Thudwick - Settings";

json read_json(const std::filesystem::path& path) {
  return json::parse(read_file(path), nullptr, false);
}

/// The menu's labels, with check marks, "  " per level.
std::vector<std::string> describe(const MenuEntry& menu, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const auto& entry : menu.children) {
    std::string line = indent;
    if (entry.separator())
      line += "---";
    else if (entry.toggle_state() >= 0)
      line += (entry.toggle_state() == 1 ? "[x] " : "[ ] ") + entry.label().toStdString();
    else
      line += entry.label().toStdString();
    lines.push_back(line);
    auto below = describe(entry, indent + "  ");
    lines.insert(lines.end(), below.begin(), below.end());
  }
  return lines;
}

class RealProgram : public testing::Test {
protected:
  void SetUp() override {
    if (!desktop.ok())
      GTEST_SKIP() << "no private desktop here: " << desktop.error();
  }
  /// Starts the program and waits for its tray icon and its page.
  void start() {
    program = desktop.start_program();
    auto item = desktop.tray_item();
    ASSERT_TRUE(item) << "no tray icon registered\n" << desktop.program_log(1);
    service = *item;
    ASSERT_TRUE(eventually([&] { return page("document.readyState") == R"("complete")"; }))
        << "the settings page did not load\n"
        << desktop.program_log(1);
  }
  std::optional<std::string> page(const std::string& expression) {
    return desktop.page_eval(expression);
  }
  int id_of(const QString& label) {
    auto menu = desktop.tray_menu(service);
    const MenuEntry* entry = menu ? menu->find(label) : nullptr;
    return entry ? entry->id : -1;
  }
  bool click(const QString& label) {
    const int id = id_of(label);
    return id >= 0 && desktop.click_menu(service, id);
  }
  json stored() { return read_json(desktop.config_dir() / "settings.json"); }

  Desktop desktop;
  std::unique_ptr<Child> program;
  QString service;
};

TEST_F(RealProgram, FirstStartOnAnEmptyHomeAndQuit) {
  start();
  const auto dir = desktop.config_dir();
  Settings defaults = Settings::defaults();
  defaults.normalize();
  normalize_port_rules(defaults.portRules);
  EXPECT_EQ(stored(), json::parse(serialize_settings(defaults)));
  EXPECT_FALSE(std::filesystem::exists(dir / "slap_count.txt"));
  for (const char* pack : {"sexy", "halo", "pain", "combo_hit", "evil_laugh", "fart", "custom"})
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sounds" / pack)) << pack;
  EXPECT_EQ(desktop.window_state(kTitle), std::optional<std::string>("viewable"));

  auto menu = desktop.tray_menu(service);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(*menu), (std::vector<std::string>{
                                 "Resume",
                                 "---",
                                 "🔊 Voice",
                                 "  [x] 💋 Sexy",
                                 "  [ ] 👾 Halo",
                                 "  [ ] 😣 Pain",
                                 "  [ ] 💥 Combo Hit",
                                 "  [ ] 😈 Evil Laugh",
                                 "  [ ] 💨 Fart",
                                 "  ---",
                                 "  [ ] 🔀 Shuffle",
                                 "Test Sound",
                                 "Settings",
                                 "---",
                                 "Quit",
                             }));

  const std::string before = read_file(dir / "settings.json");
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << desktop.program_log(1);
  EXPECT_EQ(read_file(dir / "settings.json"), before) << "nothing is written at exit";
}

TEST_F(RealProgram, TheTrayChangesTheFileAndThePage) {
  start();
  ASSERT_TRUE(eventually([&] {
    return page("document.querySelector('#detectionIndicator').textContent.trim()") ==
           R"("Paused")";
  }));

  ASSERT_TRUE(click("Resume"));
  EXPECT_TRUE(eventually([&] { return stored()["enabled"] == true; }));
  EXPECT_TRUE(eventually([&] {
    return page("document.querySelector('#detectionIndicator').textContent.trim()") ==
           R"("Active")";
  })) << "the page follows the tray";
  EXPECT_GE(id_of("Pause"), 0) << "the item now reads Pause";

  ASSERT_TRUE(click("👾 Halo"));
  EXPECT_TRUE(eventually([&] { return stored()["soundMode"] == "halo"; }));
  EXPECT_TRUE(eventually([&] {
    return page("document.querySelector('.sound-btn.active')?.dataset.mode ?? null") == R"("halo")";
  }));
  auto menu = desktop.tray_menu(service);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->find(QStringLiteral("👾 Halo"))->toggle_state(), 1);
  EXPECT_EQ(menu->find(QStringLiteral("💋 Sexy"))->toggle_state(), 0);

  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0));
}

TEST_F(RealProgram, CloseHidesAndALaterStartHandsOver) {
  start();
  page("window.keptAcrossHiding = 'yes'");
  ASSERT_TRUE(desktop.close_window(kTitle));
  EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) != "viewable"; }))
      << "the close button hides the window\n"
      << desktop.program_log(1);
  EXPECT_TRUE(program->running()) << "and the program goes on";

  const std::string before = read_file(desktop.config_dir() / "settings.json");
  auto second = desktop.start_program();
  EXPECT_EQ(second->wait(20s), std::optional<int>(0)) << desktop.program_log(2);
  EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) == "viewable"; }))
      << "the running instance shows its window";
  EXPECT_EQ(read_file(desktop.config_dir() / "settings.json"), before)
      << "the second start writes nothing";
  EXPECT_EQ(page("window.keptAcrossHiding"), std::optional<std::string>(R"("yes")"))
      << "the same page, not reloaded";

  // The tray icon's left click shows it again too.
  ASSERT_TRUE(desktop.close_window(kTitle));
  ASSERT_TRUE(eventually([&] { return desktop.window_state(kTitle) != "viewable"; }))
      << desktop.program_log(1);
  ASSERT_TRUE(desktop.activate(service));
  EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) == "viewable"; }));

  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0));
}

TEST_F(RealProgram, ALaterStartHandsOverWithoutWaitingForABusyInstance) {
  start();
  ASSERT_TRUE(desktop.close_window(kTitle));
  ASSERT_TRUE(eventually([&] { return desktop.window_state(kTitle) != "viewable"; }))
      << desktop.program_log(1);

  // A stopped process stands for a running instance whose event loop is busy for as long as
  // the later start cares to wait (copying a large file, or still starting up).
  ASSERT_EQ(::kill(program->pid(), SIGSTOP), 0);
  auto second = desktop.start_program();
  const std::optional<int> code = second->wait(20s);
  ASSERT_EQ(::kill(program->pid(), SIGCONT), 0);
  EXPECT_EQ(code, std::optional<int>(0)) << desktop.program_log(2);
  EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) == "viewable"; }))
      << "once free again, the running instance shows its window\n"
      << desktop.program_log(1);

  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0));
}

TEST_F(RealProgram, TwoStartsAtOnceMakeOneInstance) {
  auto first = desktop.start_program();
  auto second = desktop.start_program();
  // Exactly one of them hands over and ends with 0; the other runs on with the tray.
  std::optional<int> first_code;
  std::optional<int> second_code;
  EXPECT_TRUE(eventually([&] {
    first_code = first->wait(0ms);
    second_code = second->wait(0ms);
    return first_code.has_value() != second_code.has_value();
  }));
  Child& survivor = first_code ? *second : *first;
  EXPECT_EQ(first_code ? first_code : second_code, std::optional<int>(0));
  auto item = desktop.tray_item();
  ASSERT_TRUE(item);
  service = *item;
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(survivor.wait(15s), std::optional<int>(0));
}

/// Holds connections to the running instance's socket open, sending nothing.
class IdleConnections {
public:
  IdleConnections(const std::filesystem::path& socket, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        fds_.push_back(fd);
      else if (fd >= 0)
        ::close(fd);
    }
  }
  ~IdleConnections() {
    for (int fd : fds_)
      ::close(fd);
  }
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;
  std::size_t size() const { return fds_.size(); }

private:
  std::vector<int> fds_;
};

TEST_F(RealProgram, ALaterStartHandsOverWithoutADisplayOrBesideHeldConnections) {
  start();
  const std::string socket =
      "com.thudwick.desktop-" + std::to_string(static_cast<unsigned>(::getuid())) + ".sock";
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> changes;
    int held; // idle connections to the socket while the later start runs
  };
  const Case cases[] = {
      {"no DISPLAY", {{"DISPLAY", std::nullopt}}, 0},
      {"a DISPLAY with no server", {{"DISPLAY", ":" + std::to_string(9000 + ::getpid() % 900)}}, 0},
      {"16 idle connections held", {}, 16},
      {"64 idle connections held", {}, 64},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(desktop.close_window(kTitle));
    ASSERT_TRUE(eventually([&] { return desktop.window_state(kTitle) != "viewable"; }))
        << desktop.program_log(1);
    IdleConnections idle(desktop.runtime_dir() / socket, c.held);
    ASSERT_EQ(idle.size(), static_cast<std::size_t>(c.held));
    auto second = desktop.start_program(c.changes);
    ++n;
    EXPECT_EQ(second->wait(20s), std::optional<int>(0)) << desktop.program_log(n);
    EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) == "viewable"; }, 10000))
        << "the running instance was told\n"
        << desktop.program_log(1);
  }
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0));
}

TEST_F(RealProgram, AFirstStartWithoutADisplaySaysWhatIsMissing) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> changes;
    const char* names; // the variable the line names
  };
  const Case cases[] = {
      {"no DISPLAY", {{"DISPLAY", std::nullopt}}, "DISPLAY"},
      {"a DISPLAY with no server",
       {{"DISPLAY", ":" + std::to_string(9000 + ::getpid() % 900)}},
       "DISPLAY"},
      {"a Wayland session whose compositor is gone",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-gone"}},
       "WAYLAND_DISPLAY"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = desktop.start_program(c.changes);
    ++n;
    EXPECT_EQ(first->wait(20s), std::optional<int>(1)) << "a failure code, not a signal\n"
                                                       << desktop.program_log(n);
    const std::string log = desktop.program_log(n);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("no display could be opened"), std::string::npos) << log;
    EXPECT_NE(log.find(c.names), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(desktop.config_dir() / "settings.json"))
        << "nothing of the program's is written";
  }
  // What it leaves does not stand in the way of the next start.
  start();
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0));
}

TEST_F(RealProgram, StartsOnAWaylandCompositorWithoutAnXServer) {
  // Only WAYLAND_DISPLAY: no X server and no XWayland.
  const std::optional<std::string> wayland = desktop.start_wayland_compositor();
  ASSERT_TRUE(wayland) << "weston did not start\n" << read_file(desktop.root() / "weston.log");
  const std::map<std::string, std::optional<std::string>> changes = {{"DISPLAY", std::nullopt},
                                                                     {"WAYLAND_DISPLAY", *wayland}};
  program = desktop.start_program(changes);
  auto item = desktop.tray_item();
  ASSERT_TRUE(item) << "no tray icon registered\n" << desktop.program_log(1);
  service = *item;
  EXPECT_TRUE(eventually([&] { return page("document.readyState") == R"("complete")"; }))
      << "the settings page did not load\n"
      << desktop.program_log(1);
  auto second = desktop.start_program(changes);
  EXPECT_EQ(second->wait(20s), std::optional<int>(0)) << desktop.program_log(2);
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << desktop.program_log(1);
}

/// A socket where something accepts connections and closes them at once, speaking no Wayland.
class NotACompositor {
public:
  explicit NotACompositor(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    listening_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
    if (!listening_)
      return;
    thread_ = std::thread([this] {
      const auto end = std::chrono::steady_clock::now() + 120s;
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        pollfd one{fd_, POLLIN, 0};
        if (::poll(&one, 1, 50) > 0) {
          const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client >= 0)
            ::close(client);
        }
      }
    });
  }
  ~NotACompositor() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
    ::unlink(path_.c_str());
  }
  NotACompositor(const NotACompositor&) = delete;
  NotACompositor& operator=(const NotACompositor&) = delete;
  bool listening() const { return listening_; }

private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(RealProgram, AFirstStartOnAWaylandThatQtCannotUseSaysWhatIsMissing) {
  const std::optional<std::string> wayland = desktop.start_wayland_compositor();
  ASSERT_TRUE(wayland) << "weston did not start\n" << read_file(desktop.root() / "weston.log");
  NotACompositor not_wayland(desktop.runtime_dir() / "not-wayland");
  ASSERT_TRUE(not_wayland.listening());
  // The program as on a system without Qt's Wayland plugin: a copy beside a qt.conf whose
  // plugin folder holds only the X one.
  const auto bin = desktop.root() / "bin";
  const auto platforms = desktop.root() / "plugins" / "platforms";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(platforms);
  std::filesystem::copy_file(THUDWICK_PROGRAM, bin / "thudwick");
  std::filesystem::create_symlink(
      std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
          "platforms" / "libqxcb.so",
      platforms / "libqxcb.so");
  write_file(bin / "qt.conf", "[Paths]\nPlugins=" + (desktop.root() / "plugins").string() + "\n");
  struct Case {
    const char* what;
    std::filesystem::path program;
    std::string wayland_display;
    const char* names; // what the line names
  };
  const Case cases[] = {
      {"no Wayland plugin", bin / "thudwick", *wayland, "qt6-wayland"},
      {"a socket that speaks no Wayland", THUDWICK_PROGRAM, "not-wayland", "Wayland"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.use_program(c.program);
    auto first =
        desktop.start_program({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", c.wayland_display}});
    ++n;
    EXPECT_EQ(first->wait(20s), std::optional<int>(1)) << "a failure code, not a signal\n"
                                                       << desktop.program_log(n);
    const std::string log = desktop.program_log(n);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("Failed to start the application shell: ", 0), 0U) << log;
    EXPECT_NE(log.find(c.names), std::string::npos) << log;
    EXPECT_EQ(log.find("Reinstalling"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(desktop.config_dir() / "settings.json"))
        << "nothing of the program's is written";
  }
}

TEST_F(RealProgram, StartsWhenTheRuntimeFoldersNameIsTakenAndClearsWhatAKillLeft) {
  // No XDG_RUNTIME_DIR: the folder in the shared temporary folder, whose name someone else
  // has taken (a file here, since only root can hand a folder to another user).
  const auto tmp = desktop.root() / "tmp";
  std::filesystem::create_directories(tmp);
  const passwd* user = ::getpwuid(::getuid()); // NOLINT(concurrency-mt-unsafe): one thread
  ASSERT_TRUE(user);
  const auto taken = tmp / ("runtime-" + std::string(user->pw_name));
  if (::getuid() == 0) {
    std::filesystem::create_directories(taken);
    ASSERT_EQ(::chown(taken.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
  } else {
    write_file(taken, "");
  }
  struct Case {
    const char* what;
    std::filesystem::path home;
  };
  // In a home this deep the socket's path is longer than a socket address holds.
  const Case cases[] = {
      {"the desktop's home", desktop.root() / "home"},
      {"a long home", desktop.root() / std::string(50, 'l') / std::string(50, 'o') / "home"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::optional<std::string>> changes = {
        {"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}, {"HOME", c.home.string()}};
    // A folder a kill at the socket's rename left in the cache's runtime folder, long ago.
    const auto runtime = c.home / ".cache" / "com.thudwick.desktop" / "runtime";
    std::filesystem::create_directories(runtime / ".Ab3dE9");
    const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (runtime / ".Ab3dE9").c_str(), old, 0), 0);

    program = desktop.start_program(changes);
    ++n;
    auto item = desktop.tray_item();
    ASSERT_TRUE(item) << "the program did not start\n" << desktop.program_log(n);
    service = *item;
    EXPECT_FALSE(std::filesystem::exists(runtime / ".Ab3dE9")) << "the leftover is removed";
    if (std::filesystem::is_directory(taken)) {
      EXPECT_TRUE(std::filesystem::is_empty(taken))
          << "nothing is put into the other user's folder";
    }

    ASSERT_TRUE(eventually([&] { return page("document.readyState") == R"("complete")"; }));
    ASSERT_TRUE(desktop.close_window(kTitle));
    ASSERT_TRUE(eventually([&] { return desktop.window_state(kTitle) != "viewable"; }));
    auto second = desktop.start_program(changes);
    ++n;
    EXPECT_EQ(second->wait(20s), std::optional<int>(0)) << desktop.program_log(n);
    EXPECT_TRUE(eventually([&] { return desktop.window_state(kTitle) == "viewable"; }))
        << "the later start finds the same instance";
    ASSERT_TRUE(click("Quit"));
    EXPECT_EQ(program->wait(15s), std::optional<int>(0));
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
      EXPECT_NE(entry.path().extension(), ".sock") << "the socket goes with the instance";
  }
}

class TrayHostLater : public testing::Test {
protected:
  void SetUp() override {
    if (!desktop.ok())
      GTEST_SKIP() << "no private desktop here: " << desktop.error();
  }
  Desktop desktop{false};
};

TEST_F(TrayHostLater, TheIconAppearsWhenTheHostStartsAfterTheProgram) {
  auto program = desktop.start_program();
  // The program is up, its tray built, before any host runs.
  ASSERT_TRUE(eventually([&] {
    return desktop.page_eval("document.readyState") == R"("complete")";
  })) << desktop.program_log(1);
  ASSERT_TRUE(desktop.start_tray_host());
  auto item = desktop.tray_item();
  ASSERT_TRUE(item) << "no tray icon registered with the later host\n" << desktop.program_log(1);
  auto menu = desktop.tray_menu(*item);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(*menu).front(), "Resume");
  const MenuEntry* quit = menu->find(QStringLiteral("Quit"));
  ASSERT_TRUE(quit);
  ASSERT_TRUE(desktop.click_menu(*item, quit->id));
  EXPECT_EQ(program->wait(15s), std::optional<int>(0)) << desktop.program_log(1);
}

TEST_F(TrayHostLater, TheIconGoesToAnX11TrayThatStartsAfterTheProgram) {
  auto program = desktop.start_program();
  ASSERT_TRUE(eventually([&] {
    return desktop.page_eval("document.readyState") == R"("complete")";
  })) << desktop.program_log(1);
  EXPECT_TRUE(desktop.x_tray_dock_request()) << "the icon did not ask the later X11 tray to dock\n"
                                             << desktop.program_log(1);
  program->stop();
}

} // namespace
} // namespace thudwick::test
