#pragma once
// What the system's logic needs of the desktop web-view shell: labelled windows, a registry of
// shared state keyed by type, the page's named commands with their replies, events to every page
// and the end of the event loop. The Qt shell (platform/qt/) fills it in; tests use fakes.
//
// Threads: everything here runs on the UI thread, except `AppHandle::emit_event`, which any thread
// may call, and the registry, which may be read from any thread.
//
// A shell fills in every operation of ShellWindow and ShellHandle but three, which have
// defaults: `exit_now` (flush and end), `share` (null) and `decode_png` (none). The program's
// start-up needs the last two of any shell it runs on: the slap callback sends its events
// through the shared handle, and the tray icon is decoded from a PNG image.

#include "common/bounded_json.h"
#include "common/fatal.h"
#include "context/app_handle.h"
#include "platform/tray.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace thudwick {

/// One native window, found by its label. Each operation answers false when it failed.
class ShellWindow {
public:
  virtual ~ShellWindow() = default;
  virtual std::string label() const = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool is_visible() const = 0;
};

using ShellWindowHandle = std::shared_ptr<ShellWindow>;

/// How a window is built. `page` is a path below the front-end root ("settings.html").
struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600; //
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool visible = true;
  bool centered = false;
};

/// An event of a window. Only a close request can be acted on: `prevent_close` keeps the
/// window open.
class WindowEvent {
public:
  enum class Kind { close_requested, focused, unfocused, moved, resized };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

private:
  Kind kind_;
  bool close_prevented_ = false;
};

/// Shared state keyed by type: registered once, then looked up by any handler.
class StateRegistry {
public:
  /// False (and nothing changes) when a state of this type is already registered.
  template <typename T> bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  /// The registered state of this type, or null.
  template <typename T> std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end())
      return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

/// One call of a named command from a page. The dispatcher settles it at most once, with JSON
/// text or an error text; the shell sends that text back to the page as it stands, so a reply
/// keeps the key order and the number texts its command wrote.
class CommandCall {
public:
  struct Reply {
    bool ok = false;
    std::string json; // the resolve value's JSON text, or the error text as a JSON string
  };

  /// The arguments as read from the page's text: when that text was not one JSON object,
  /// `args.ok` is false and the object empty, and the command decides (one that takes no
  /// arguments ignores them).
  CommandCall(std::string name, CallArguments args)
      : name_(std::move(name)), args_(std::move(args)) {}

  const std::string& name() const { return name_; }
  const CallArguments& arguments() const { return args_; }

  /// `json_text` must be one JSON value; it reaches the page unchanged.
  void resolve_json(std::string json_text) {
    if (!reply_)
      reply_ = Reply{true, std::move(json_text)};
  }
  void resolve(const nlohmann::json& value) {
    if (!reply_)
      resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void reject(const std::string& error) {
    if (!reply_)
      reply_ = Reply{false, nlohmann::json(error).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace)};
  }
  const std::optional<Reply>& reply() const { return reply_; }

private:
  std::string name_;
  CallArguments args_;
  std::optional<Reply> reply_;
};

/// The application handle as the program's handlers see it.
class ShellHandle : public AppHandle {
public:
  /// The window with this label, or null.
  virtual ShellWindowHandle get_window(std::string_view label) = 0;
  /// Builds a window showing a page of the stored web assets.
  virtual Result<ShellWindowHandle> create_window(const WindowSpec& spec) = 0;
  virtual StateRegistry& state() = 0;
  /// The notification-area facility.
  virtual TrayFacility& tray() = 0;
  /// Asks the event loop to end; the process then exits with `code`. False when the request
  /// could not be delivered.
  virtual bool request_exit(int code) = 0;
  /// Runs the shell's clean-up and ends the process at once with `code`: the way out when an
  /// exit request could not be delivered. A shell with nothing to clean up only flushes.
  [[noreturn]] virtual void exit_now(int code) { end_process_now(code); }
  /// The per-user folder, which holds "settings.json", the slap count and the sound folder
  /// alike (the app data and the app config folder are one folder); none when it cannot be
  /// determined.
  virtual std::optional<std::filesystem::path> app_config_dir() const = 0;
  /// A copy of the handle for other threads: it sends events, and stays safe to call after
  /// the shell is gone (the event is then dropped). Null from a shell that has none.
  virtual std::shared_ptr<AppHandle> share() { return nullptr; }
  /// Decodes a PNG image to RGBA pixels; none when the bytes are not a PNG image (or the
  /// shell decodes no images).
  virtual std::optional<RgbaImage> decode_png(const std::string& /*bytes*/) const {
    return std::nullopt;
  }
};

/// The handlers the program gives the shell; all run on the UI thread.
using SetupHandler = std::function<Result<void>(ShellHandle&)>;
/// Answers true when the name was one of the program's commands (and the call is settled).
using CommandHandler = std::function<bool(CommandCall&, ShellHandle&)>;
using WindowEventHandler = std::function<void(ShellWindow&, WindowEvent&)>;
using SecondInstanceHandler =
    std::function<void(ShellHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

/// The shell's own rejection texts for command calls.
namespace shell_text {

inline std::string command_not_found(std::string_view command) {
  return "command " + std::string(command) + " not found";
}
/// `parameter` is the handler's parameter name ("state"), `state_type` the missing type.
inline std::string missing_state(std::string_view command, std::string_view parameter,
                                 std::string_view state_type) {
  return "command " + std::string(command) + ": no shared state " + std::string(state_type) +
         " is registered for parameter `" + std::string(parameter) + "`";
}
inline std::string arguments_not_object(std::string_view command) {
  return "the arguments of " + std::string(command) + " must be a JSON object";
}
inline std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + ": missing required key " + std::string(key);
}
/// `error` is the reading error's own text.
inline std::string invalid_args(std::string_view command, std::string_view key,
                                std::string_view error) {
  return "command " + std::string(command) + ": invalid value for key " + std::string(key) + ": " +
         std::string(error);
}

} // namespace shell_text

} // namespace thudwick
