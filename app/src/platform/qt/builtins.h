#pragma once
// The shell's built-in page operations: one table row per (facility, operation), each facility's
// rows in a file of its own (builtins_<facility>.cpp). The access check has passed before any of
// these runs; an operation with no row answers that this shell does not offer it.

#include "platform/qt/page_host.h"

#include <nlohmann/json.hpp>

#include <QPoint>
#include <QSize>

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QScreen;

namespace thudwick {

class QtShell;
class ShellPageWindow;

/// The error of a built-in page operation; its text goes to the page as it stands.
struct BuiltinFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  void resolve(const ReplyJson& value) const;
  [[noreturn]] void not_offered() const;
};

struct BuiltinOperation {
  std::string_view facility;
  std::string_view operation;
  void (*run)(const BuiltinContext&);
};

std::span<const BuiltinOperation> app_builtins();
std::span<const BuiltinOperation> event_builtins();
std::span<const BuiltinOperation> window_builtins();
std::span<const BuiltinOperation> path_builtins();
std::span<const BuiltinOperation> dialog_builtins();
std::span<const BuiltinOperation> shell_builtins();

/// Runs the operation's row, or fails as not offered.
void run_builtin(const BuiltinContext& call);

// ---- reading arguments and writing replies ---------------------------------------------------

/// A JSON text as the page receives it; text that is not UTF-8 is replaced, never refused.
std::string compact(const ReplyJson& value);
std::string text_arg(const nlohmann::json& args, const char* key);
std::optional<std::string> optional_text(const nlohmann::json& args, const char* key);
bool flag_arg(const nlohmann::json& args, const char* key);
std::vector<std::string> text_list(const nlohmann::json& args, const char* key);

ReplyJson size_of(QSize size, qreal scale);
ReplyJson point_of(QPoint point, qreal scale);
ReplyJson monitor(const QScreen* screen);

/// The window an operation acts on: the one named by the "label" argument, else the caller.
ShellPageWindow& target_window(const BuiltinContext& call);
/// Fails unless the shell was built with the dialog facility.
void require_dialogs(const BuiltinContext& call);

} // namespace thudwick
