// The tray facility on QSystemTrayIcon and QMenu, built by the program's own menu code, and the
// stored tray image decoded as setup decodes it.

#include "context/app_context.h"
#include "main/tray_menu.h"
#include "platform/qt/qt_tray.h"
#include "qt_fixture.h"
#include "support/temp_dir.h"
#include "support/tray_menu_lines.h"

#include <QAction>
#include <QColor>
#include <QFontDatabase>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace thudwick::test {
namespace {

// Flattens a menu into one line per action, depth-first: a separator becomes "---", a submenu
// becomes the submenu's objectName and the action's text followed by its own lines indented two
// more spaces, and any other action becomes its objectName, a check mark if checkable, and its
// text, so a checked item one level down reads "  voice_halo [x] 👾 Halo".
std::vector<std::string> describe(const QMenu& menu, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      lines.push_back(indent + "---");
    } else if (action->menu()) {
      lines.push_back(indent + action->menu()->objectName().toStdString() + " " +
                      action->text().toStdString());
      auto below = describe(*action->menu(), indent + "  ");
      lines.insert(lines.end(), below.begin(), below.end());
    } else {
      // Only checkable actions get a mark, "[x] " when checked and "[ ] " otherwise; plain actions
      // get none, so their objectName is followed straight by the text.
      std::string mark = action->isCheckable() ? (action->isChecked() ? "[x] " : "[ ] ") : "";
      lines.push_back(indent + action->objectName().toStdString() + " " + mark +
                      action->text().toStdString());
    }
  }
  return lines;
}

// Builds the items and the menu through the program's own builders from defaults with enabled set
// and the evil-laugh sound mode, then checks the menu Qt holds, the ids reported back and that
// later item changes show in that same menu.
TEST(QtTray, BuildsTheProgramsMenuAndReportsChosenIds) {
  QtTray tray;
  Settings record = Settings::defaults();
  record.enabled = true;
  record.soundMode = SoundMode::of(SoundMode::Kind::evilLaugh);
  auto items = build_tray_items(tray, record);
  ASSERT_TRUE(items) << items.error();
  auto built = build_tray_menu(tray, items.value());
  ASSERT_TRUE(built) << built.error();
  TrayMenuHandle menu = std::move(built).value();

  std::vector<std::string> chosen;
  TrayIconSpec spec;
  spec.menu = menu;
  // 32 by 32 pixels at four bytes each is 4096 bytes, all set to 255.
  spec.image = {32, 32, std::vector<std::uint8_t>(4096, 255)};
  spec.tooltip = "Thudwick";
  spec.menu_on_left_click = false;
  // Records each reported id in arrival order, so the expectation below also checks the order of
  // triggers.
  spec.on_menu_event = [&](std::string_view id) { chosen.emplace_back(id); };
  const auto made = tray.make_icon(std::move(spec));
  ASSERT_TRUE(made) << made.error();
  // Offscreen there is no tray host: the icon waits for one, its menu and tooltip are ready.
  if (QSystemTrayIcon* icon = tray.icon()) {
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Thudwick"));
    EXPECT_EQ(icon->contextMenu(), tray.icon_menu());
  }
  EXPECT_EQ(tray.tooltip(), QStringLiteral("Thudwick"));
  QMenu* const menu_shown = tray.icon_menu();
  ASSERT_TRUE(menu_shown);
  EXPECT_EQ(describe(*menu_shown), program_tray_menu("Pause", "voice_evil_laugh"));
  // findChildren searches recursively, so actions inside the submenu are checked for an empty
  // shortcut too.
  for (QAction* action : menu_shown->findChildren<QAction*>())
    EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();

  // Actions are found by objectName among all of the tray's child actions and triggered in the
  // listed order.
  for (const char* id : {"voice_halo", "quit"})
    for (QAction* action : tray.findChildren<QAction*>())
      if (action->objectName() == QLatin1String(id))
        action->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"voice_halo", "quit"}));

  items.value().toggle->set_text("Resume");
  items.value().voices[1]->set_checked(true);
  EXPECT_EQ(describe(*menu_shown)[0], "toggle Resume");
  EXPECT_EQ(describe(*menu_shown)[4], "  voice_halo [x] 👾 Halo");
}

/// Pixels of `area` in colour (saturated and bright), and dark ones (text and outlines).
struct Ink {
  // Count of pixels with HSV saturation above 60 and value above 90.
  int colour = 0;
  // Count of the remaining pixels whose value is below 110.
  int dark = 0;
  // Smallest x of any colour pixel, or -1 when the area has none.
  int leftmost_colour = -1;
};
// Clips the area to the image first, so geometry reaching past the grabbed image is never read; x
// is the outer loop and ascends, so the first colour pixel met lies in the leftmost column that
// has any.
Ink ink_in(const QImage& image, const QRect& area) {
  Ink ink;
  const QRect inside = area.intersected(image.rect());
  for (int x = inside.left(); x <= inside.right(); ++x)
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (c.hsvSaturation() > 60 && c.value() > 90) {
        ++ink.colour;
        if (ink.leftmost_colour < 0)
          ink.leftmost_colour = x;
      } else if (c.value() < 110) {
        ++ink.dark;
      }
    }
  return ink;
}

// Grabs the main menu and the voice submenu as images and checks, per item, that its words draw
// dark pixels, that items starting with an emoji draw more than 20 colour pixels and non-emoji
// items none, and that the emoji all start at about the same x.
TEST(QtTray, TheMenusThatQtDrawsShowTheirEmojiInColour) {
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
    GTEST_SKIP() << "no colour emoji font here (fonts-noto-color-emoji)";
  QtTray tray;
  auto items = build_tray_items(tray, Settings::defaults());
  ASSERT_TRUE(items) << items.error();
  auto built = build_tray_menu(tray, items.value());
  ASSERT_TRUE(built) << built.error();
  TrayIconSpec spec;
  spec.menu = std::move(built).value();
  spec.image = {32, 32, std::vector<std::uint8_t>(4096, 255)};
  ASSERT_TRUE(tray.make_icon(std::move(spec)));
  QMenu* main_menu = tray.icon_menu();
  ASSERT_TRUE(main_menu);
  // The last action with a submenu wins, taken as the voice submenu.
  QMenu* voice = nullptr;
  for (QAction* action : main_menu->actions())
    if (action->menu() != nullptr)
      voice = action->menu();
  ASSERT_TRUE(voice);

  // DejaVu Sans, the usual system face, has outlines of 😣 and 😈 of its own.
  for (QMenu* menu : {main_menu, voice}) {
    // adjustSize gives the menu its size before grab, so actionGeometry and the grabbed image use
    // the same layout.
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    ASSERT_FALSE(image.isNull());
    int emoji_left = -1;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator())
        continue;
      const std::string text = action->text().toStdString();
      SCOPED_TRACE(text);
      const Ink ink = ink_in(image, menu->actionGeometry(action));
      EXPECT_GT(ink.dark, 20) << "the item's words are drawn";
      // A first byte of 0xF0 or more starts a four-byte UTF-8 sequence, which is how an emoji-led
      // text is told apart here.
      const bool has_emoji = static_cast<unsigned char>(text[0]) >= 0xF0;
      if (!has_emoji) {
        EXPECT_EQ(ink.colour, 0);
        continue;
      }
      EXPECT_GT(ink.colour, 20) << "the emoji is in colour";
      // Every emoji stands where the style puts an item's text.
      if (emoji_left < 0)
        emoji_left = ink.leftmost_colour;
      EXPECT_NEAR(ink.leftmost_colour, emoji_left, 3);
    }
  }
  // The items themselves keep their texts.
  EXPECT_EQ(voice->actions()[2]->text(), QStringLiteral("😣 Pain"));
}

// Decodes the tray PNG from the source tree through the shell's loader and requires its 32 by 32
// RGBA bytes (4096) to equal the built-in window icon's bytes one for one, then requires
// decode_png to reject bytes that are not a PNG.
TEST(QtTray, TheStoredTrayImageDecodesToTheWindowIconsPixels) {
  TestShell shell({});
  const std::string png =
      read_file(std::filesystem::path(THUDWICK_SOURCE_DIR) / "app" / "icons" / "tray-icon.png");
  ASSERT_FALSE(png.empty());
  RgbaImage image = load_tray_icon(shell.shell(), png);
  EXPECT_EQ(image.width, 32U);
  EXPECT_EQ(image.height, 32U);
  ASSERT_EQ(image.pixels.size(), 4096U);
  const WindowIcon window_icon = built_in_window_icon();
  ASSERT_EQ(window_icon.rgba.size(), 4096U);
  EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), window_icon.rgba.begin()))
      << "the tray shows the window icon's picture";
  EXPECT_FALSE(shell.shell().decode_png("not a png"));
}

} // namespace
} // namespace thudwick::test
