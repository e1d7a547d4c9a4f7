#pragma once
// What the system's logic needs of the notification-area icon and its menu. The Qt shell backs
// items with QActions and the icon with QSystemTrayIcon; tests use recording fakes. Failures
// of the underlying menu when a text or a mark is set are dropped.
//
// A backend fills in every operation; none has a default. A builder that fails makes start-up
// fail with the builder's text.

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace thudwick {

class TrayCheckItem {
public:
  virtual ~TrayCheckItem() = default;
  virtual void set_checked(bool checked) = 0;
  virtual bool is_checked() const = 0;
};

using TrayCheckItemHandle = std::shared_ptr<TrayCheckItem>;

/// A plain menu item whose text can change.
class TrayMenuItem {
public:
  virtual ~TrayMenuItem() = default;
  /// False when the text could not be set.
  virtual bool set_text(std::string_view text) = 0;
  virtual std::string text() const = 0;
};

using TrayMenuItemHandle = std::shared_ptr<TrayMenuItem>;

/// A built submenu or main menu; opaque to the logic.
class TrayMenu {
public:
  virtual ~TrayMenu() = default;
};

using TrayMenuHandle = std::shared_ptr<TrayMenu>;

struct TraySeparator {};

/// One entry of a menu, top to bottom.
using TrayMenuEntry =
    std::variant<TrayMenuItemHandle, TrayCheckItemHandle, TrayMenuHandle, TraySeparator>;

/// An event of the icon itself (not of its menu).
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};

/// RGBA pixels, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TrayIconSpec {
  TrayMenuHandle menu;
  RgbaImage image;
  std::string tooltip;
  bool menu_on_left_click = true;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  /// Called with the id of the chosen menu item.
  std::function<void(std::string_view id)> on_menu_event;
};

/// Builds menus and the icon; each builder says why when it fails.
class TrayFacility {
public:
  virtual ~TrayFacility() = default;
  virtual Result<TrayMenuItemHandle> make_item(std::string id, std::string text) = 0;
  virtual Result<TrayCheckItemHandle> make_check_item(std::string id, std::string text,
                                                      bool checked) = 0;
  virtual Result<TrayMenuHandle> make_submenu(std::string id, std::string text,
                                              const std::vector<TrayMenuEntry>& entries) = 0;
  virtual Result<TrayMenuHandle> make_menu(const std::vector<TrayMenuEntry>& entries) = 0;
  /// The icon lives until the process ends.
  virtual Result<void> make_icon(TrayIconSpec spec) = 0;
};

} // namespace thudwick
