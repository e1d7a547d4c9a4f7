#pragma once
// The shell's built-in page operations: one table row per (facility, operation), each facility's
// rows in a file of its own (builtins_<facility>.cpp). The access check has passed before any of
// these runs; an operation with no row answers that this shell does not offer it.
//
// An operation answers its call through `resolve` (a dialog does so once the user has closed
// it) or fails with the text the page is refused with, as it stands.

#include "common/result.h"
#include "platform/qt/page_host.h"

#include <nlohmann/json.hpp>

#include <QPoint>
#include <QSize>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QScreen;

namespace thudwick {

class QtShell;
class ShellPageWindow;

// Replies are built in the order their members are written, as the page will see them.
using ReplyJson = nlohmann::ordered_json;

/// One call of a built-in operation: who called, with what, and how to answer.
struct BuiltinContext {
  QtShell& shell;
  ShellPageWindow& caller;
  const std::string& facility;
  const std::string& operation;
  const nlohmann::json& args;
  std::string_view args_json; // the arguments as the page wrote them
  const CallSettle& settle;

  /// Answers the call with the value; the operation then succeeds.
  Result<void> resolve(const ReplyJson& value) const;
  Result<void> not_offered() const;
};

struct BuiltinOperation {
  std::string_view facility;
  std::string_view operation;
  Result<void> (*run)(const BuiltinContext&);
};

std::span<const BuiltinOperation> app_builtins();
std::span<const BuiltinOperation> event_builtins();
std::span<const BuiltinOperation> window_builtins();
std::span<const BuiltinOperation> path_builtins();
std::span<const BuiltinOperation> dialog_builtins();
std::span<const BuiltinOperation> shell_builtins();

/// Runs the operation's row, or fails as not offered.
Result<void> run_builtin(const BuiltinContext& call);

// ---- reading arguments and writing replies ---------------------------------------------------

/// A JSON text as the page receives it; text that is not UTF-8 is replaced, never refused.
std::string compact(const ReplyJson& value);
Result<std::string> text_arg(const nlohmann::json& args, const char* key);
Result<std::optional<std::string>> optional_text(const nlohmann::json& args, const char* key);
bool flag_arg(const nlohmann::json& args, const char* key);
Result<std::vector<std::string>> text_list(const nlohmann::json& args, const char* key);

ReplyJson size_of(QSize size, qreal scale);
ReplyJson point_of(QPoint point, qreal scale);
ReplyJson monitor(const QScreen* screen);

/// The window an operation acts on: the one named by the "label" argument, else the caller.
Result<ShellPageWindow*> target_window(const BuiltinContext& call);
/// Fails unless the shell was built with the dialog facility.
Result<void> require_dialogs(const BuiltinContext& call);

/// Answers with what `reply` makes of the target window, once there is one.
template <typename F> Result<void> on_target(const BuiltinContext& call, F&& reply) {
  auto window = target_window(call);
  if (!window)
    return failure(std::move(window).error());
  return call.resolve(std::forward<F>(reply)(*window.value()));
}

} // namespace thudwick
