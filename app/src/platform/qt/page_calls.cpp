// A page's call on its way in: refused unless the program served the page, its arguments read
// bounded, then a built-in operation behind the access check or a program command.

#include "common/bounded_json.h"
#include "context/access_rules.h"
#include "platform/qt/builtins.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

namespace thudwick {

namespace {

/// A rejection text as the JSON string the page's call settles with.
std::string json_string(const std::string& text) { return compact(ReplyJson(text)); }

} // namespace

void QtShell::handle_call(ShellPageWindow& window, bool own_page, const std::string& name,
                          const std::string& args_json,
                          const std::function<void(bool, const std::string&)>& settle) {
  auto reject = [&](const std::string& text) { settle(false, json_string(text)); };
  if (!own_page) {
    reject("calls from pages that the program does not serve are refused");
    return;
  }
  // Any script in the page can write to the channel, so the arguments are read bounded in
  // depth; a member refused on the way is the command's to reject, naming that member.
  // Arguments that are not one JSON object go on to the command, which alone knows whether it
  // reads any.
  CallArguments args = args_json.empty() ? CallArguments::empty() : read_call_arguments(args_json);

  if (name.find('.') != std::string::npos) {
    if (!args.ok) {
      reject(shell_text::arguments_not_object(name));
      return;
    }
    // Only the program's own pages get this far.
    const auto parsed = parse_builtin_operation_name(name);
    if (!parsed || !config_.access_rules ||
        !builtin_call_allowed(*config_.access_rules, name, window.label(),
                              PageOrigin::own_assets())) {
      reject("operation " + name + " is not allowed in window " + window.label());
      return;
    }
    if (!args.refused.empty()) {
      const auto& [key, reason] = *args.refused.begin();
      reject("argument " + key + " of " + name + " cannot be read: " + reason);
      return;
    }
    try {
      const std::string facility(parsed->facility);
      const std::string operation(parsed->operation);
      auto ran = run_builtin({*this, window, facility, operation, args.object, args_json, settle});
      if (!ran)
        reject(ran.error());
    } catch (const std::exception& error) {
      // What the libraries throw (a path that cannot be made absolute, memory running out).
      reject("operation " + name + " failed: " + error.what());
    }
    return;
  }

  CommandCall call(name, std::move(args));
  bool handled = false;
  try {
    handled = commands_ && commands_(call, *this);
  } catch (const std::exception& error) {
    reject("command " + name + " failed: " + error.what());
    return;
  }
  if (!handled) {
    reject(shell_text::command_not_found(name));
    return;
  }
  if (!call.reply()) {
    reject("command " + name + " gave no reply");
    return;
  }
  settle(call.reply()->ok, call.reply()->json);
}

} // namespace thudwick
