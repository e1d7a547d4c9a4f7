#pragma once
// The program's tray menu as the tests describe a built menu: one line per entry, an item as
// "<id> <text>" (a check item with its mark "[x] " or "[ ] " before the text), a submenu as
// "<id> <text>" with its entries indented by two blanks below it, and "---" for a separator.

#include <string>
#include <string_view>
#include <vector>

namespace thudwick::test {

/// The whole menu with the toggle item's text and the one checked voice item (by id).
inline std::vector<std::string> program_tray_menu(std::string_view toggle_text,
                                                  std::string_view checked_voice) {
  std::vector<std::string> lines = {
      "toggle " + std::string(toggle_text),
      "---",
      "voice 🔊 Voice",
      "  voice_sexy [ ] 💋 Sexy",
      "  voice_halo [ ] 👾 Halo",
      "  voice_pain [ ] 😣 Pain",
      "  voice_combo_hit [ ] 💥 Combo Hit",
      "  voice_evil_laugh [ ] 😈 Evil Laugh",
      "  voice_fart [ ] 💨 Fart",
      "  ---",
      "  voice_shuffle [ ] 🔀 Shuffle",
      "test Test Sound",
      "settings Settings",
      "---",
      "quit Quit",
  };
  const std::string unchecked = "  " + std::string(checked_voice) + " [ ] ";
  for (auto& line : lines)
    if (line.starts_with(unchecked))
      line.replace(unchecked.size() - 3, 1, "x");
  return lines;
}

} // namespace thudwick::test
