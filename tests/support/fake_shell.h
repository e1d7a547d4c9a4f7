#pragma once
// A recording shell for the setup step and the tray handlers: windows that count what was
// done to them, a tray that writes down the tree it was asked to build, events and exit
// requests kept in order.

#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace thudwick::test {

class FakeWindow : public ShellWindow {
public:
  explicit FakeWindow(WindowSpec spec) : spec(std::move(spec)), visible(this->spec.visible) {}
  std::string label() const override { return spec.label; }
  bool show() override {
    log.push_back("show");
    visible = true;
    return true;
  }
  bool hide() override {
    log.push_back("hide");
    visible = false;
    return true;
  }
  bool unminimize() override {
    log.push_back("unminimize");
    return true;
  }
  bool set_focus() override {
    log.push_back("focus");
    return true;
  }
  bool is_visible() const override { return visible; }

  WindowSpec spec;
  bool visible;
  std::vector<std::string> log;
};

class FakeItem : public TrayMenuItem {
public:
  FakeItem(std::string id, std::string text) : id(std::move(id)), text_(std::move(text)) {}
  bool set_text(std::string_view text) override {
    text_ = std::string(text);
    if (on_set_text)
      on_set_text();
    return true;
  }
  std::string text() const override { return text_; }
  std::string id;
  std::function<void()> on_set_text;

private:
  std::string text_;
};

class FakeCheckItem : public TrayCheckItem {
public:
  FakeCheckItem(std::string id, std::string text, bool checked)
      : id(std::move(id)), text(std::move(text)), checked_(checked) {}
  void set_checked(bool checked) override {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  bool is_checked() const override {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  std::string id;
  std::string text;

private:
  mutable std::mutex mutex_;
  bool checked_;
};

class FakeMenu : public TrayMenu {
public:
  std::string id;   // empty for the main menu
  std::string text; //
  std::vector<TrayMenuEntry> entries;
};

class FakeTray : public TrayFacility {
public:
  Result<TrayMenuItemHandle> make_item(std::string id, std::string text) override;
  Result<TrayCheckItemHandle> make_check_item(std::string id, std::string text,
                                              bool checked) override;
  Result<TrayMenuHandle> make_submenu(std::string id, std::string text,
                                      const std::vector<TrayMenuEntry>& entries) override;
  Result<TrayMenuHandle> make_menu(const std::vector<TrayMenuEntry>& entries) override;
  Result<void> make_icon(TrayIconSpec spec) override;

  /// The built menu as text, one line per entry, "  " per level: "toggle Resume",
  /// "voice_sexy [x] 💋 Sexy", "---", "voice 🔊 Voice".
  std::vector<std::string> describe() const;
  std::shared_ptr<FakeItem> item(const std::string& id) const;
  std::shared_ptr<FakeCheckItem> check_item(const std::string& id) const;

  /// Ids whose building fails ("menu" for the main menu, "icon" for the icon).
  std::set<std::string> failing;
  std::vector<std::shared_ptr<FakeItem>> items;
  std::vector<std::shared_ptr<FakeCheckItem>> check_items;
  std::shared_ptr<FakeMenu> main_menu;
  std::optional<TrayIconSpec> icon;
};

class FakeShell : public ShellHandle {
public:
  explicit FakeShell(std::filesystem::path config_dir);

  void emit_event(std::string_view event, std::string_view payload_json) override;
  ShellWindowHandle get_window(std::string_view label) override;
  Result<ShellWindowHandle> create_window(const WindowSpec& spec) override;
  StateRegistry& state() override { return registry; }
  TrayFacility& tray() override { return fake_tray; }
  bool request_exit(int code) override {
    exit_requests.push_back(code);
    return true;
  }
  std::optional<std::filesystem::path> app_config_dir() const override { return config_dir; }
  std::shared_ptr<AppHandle> share() override;
  /// A 32 x 32 image for the bytes "png", none for anything else.
  std::optional<RgbaImage> decode_png(const std::string& bytes) const override;

  std::vector<std::pair<std::string, nlohmann::json>> events() const;

  std::filesystem::path config_dir;
  std::string fail_window; // a window with this label cannot be built
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  StateRegistry registry;
  FakeTray fake_tray;
  std::vector<int> exit_requests;
  /// Called inside emit, before the event is written down.
  std::function<void(std::string_view)> on_emit;

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

} // namespace thudwick::test
