// The real program under Xvfb with a private session bus, the test tray host and a private
// sound server: its first start, the tray menu over dbusmenu, the page following the tray,
// the close button, the single-instance hand-over and the exit.

#include "qt/desktop.h"
#include "settings/settings.h"
#include "settings/settings_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>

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

} // namespace
} // namespace thudwick::test
