#include "support/fake_shell.h"

namespace thudwick::test {

Result<TrayMenuItemHandle> FakeTray::make_item(std::string id, std::string text) {
  if (failing.count(id))
    return failure("cannot build " + id);
  items.push_back(std::make_shared<FakeItem>(std::move(id), std::move(text)));
  return TrayMenuItemHandle(items.back());
}

Result<TrayCheckItemHandle> FakeTray::make_check_item(std::string id, std::string text,
                                                      bool checked) {
  if (failing.count(id))
    return failure("cannot build " + id);
  check_items.push_back(std::make_shared<FakeCheckItem>(std::move(id), std::move(text), checked));
  return TrayCheckItemHandle(check_items.back());
}

Result<TrayMenuHandle> FakeTray::make_submenu(std::string id, std::string text,
                                              const std::vector<TrayMenuEntry>& entries) {
  if (failing.count(id))
    return failure("cannot build " + id);
  auto menu = std::make_shared<FakeMenu>();
  menu->id = std::move(id);
  menu->text = std::move(text);
  menu->entries = entries;
  return TrayMenuHandle(std::move(menu));
}

Result<TrayMenuHandle> FakeTray::make_menu(const std::vector<TrayMenuEntry>& entries) {
  if (failing.count("menu"))
    return failure(std::string("cannot build the menu"));
  main_menu = std::make_shared<FakeMenu>();
  main_menu->entries = entries;
  return TrayMenuHandle(main_menu);
}

Result<void> FakeTray::make_icon(TrayIconSpec spec) {
  if (failing.count("icon"))
    return failure(std::string("cannot build the icon"));
  icon = std::move(spec);
  return {};
}

namespace {

void describe_into(const std::vector<TrayMenuEntry>& entries, const std::string& indent,
                   std::vector<std::string>& lines) {
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<TrayMenuItemHandle>(&entry)) {
      auto* fake = dynamic_cast<FakeItem*>(item->get());
      lines.push_back(indent + fake->id + " " + fake->text());
    } else if (const auto* check = std::get_if<TrayCheckItemHandle>(&entry)) {
      auto* fake = dynamic_cast<FakeCheckItem*>(check->get());
      lines.push_back(indent + fake->id + (fake->is_checked() ? " [x] " : " [ ] ") + fake->text);
    } else if (const auto* menu = std::get_if<TrayMenuHandle>(&entry)) {
      auto* fake = dynamic_cast<FakeMenu*>(menu->get());
      lines.push_back(indent + fake->id + " " + fake->text);
      describe_into(fake->entries, indent + "  ", lines);
    } else {
      lines.push_back(indent + "---");
    }
  }
}

} // namespace

std::vector<std::string> FakeTray::describe() const {
  std::vector<std::string> lines;
  if (main_menu)
    describe_into(main_menu->entries, "", lines);
  return lines;
}

std::shared_ptr<FakeItem> FakeTray::item(const std::string& id) const {
  for (const auto& item : items)
    if (item->id == id)
      return item;
  return nullptr;
}

std::shared_ptr<FakeCheckItem> FakeTray::check_item(const std::string& id) const {
  for (const auto& item : check_items)
    if (item->id == id)
      return item;
  return nullptr;
}

FakeShell::FakeShell(std::filesystem::path config_dir) : config_dir(std::move(config_dir)) {}

void FakeShell::emit_event(std::string_view event, std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json);
  if (on_emit)
    on_emit(event);
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, nlohmann::json>> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

ShellWindowHandle FakeShell::get_window(std::string_view label) {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

Result<ShellWindowHandle> FakeShell::create_window(const WindowSpec& spec) {
  if (spec.label == fail_window)
    return failure(std::string("no window for you"));
  auto window = std::make_shared<FakeWindow>(spec);
  windows[spec.label] = window;
  return ShellWindowHandle(std::move(window));
}

namespace {

class ForwardingHandle : public AppHandle {
public:
  explicit ForwardingHandle(FakeShell& shell) : shell_(shell) {}
  void emit_event(std::string_view event, std::string_view payload_json) override {
    shell_.emit_event(event, payload_json);
  }

private:
  FakeShell& shell_;
};

} // namespace

std::shared_ptr<AppHandle> FakeShell::share() { return std::make_shared<ForwardingHandle>(*this); }

std::optional<RgbaImage> FakeShell::decode_png(const std::string& bytes) const {
  if (bytes != "png")
    return std::nullopt;
  return RgbaImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 7)};
}

} // namespace thudwick::test
