#include "platform/qt/builtins.h"

#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

#include <QScreen>

#include <array>

namespace thudwick {

using json = nlohmann::json;

Result<void> BuiltinContext::resolve(const ReplyJson& value) const {
  settle(true, compact(value));
  return {};
}

Result<void> BuiltinContext::not_offered() const {
  return failure("operation " + facility + "." + operation + " is not offered by this shell");
}

Result<void> run_builtin(const BuiltinContext& call) {
  static const std::array kFacilities = {app_builtins(),  event_builtins(),  window_builtins(),
                                         path_builtins(), dialog_builtins(), shell_builtins()};
  for (const auto& rows : kFacilities)
    for (const BuiltinOperation& row : rows)
      if (row.facility == call.facility && row.operation == call.operation)
        return row.run(call);
  // A facility's own refusal (no such window, no dialogs) still comes before "not offered".
  if (call.facility == "window" || call.facility == "webview") {
    if (auto window = target_window(call); !window)
      return failure(std::move(window).error());
  } else if (call.facility == "dialog") {
    if (auto dialogs = require_dialogs(call); !dialogs)
      return dialogs;
  }
  return call.not_offered();
}

std::string compact(const ReplyJson& value) {
  return value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
}

Result<std::string> text_arg(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    return failure(std::string("argument ") + key + " must be a text");
  return found->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null())
    return std::optional<std::string>();
  if (!found->is_string())
    return failure(std::string("argument ") + key + " must be a text");
  return std::optional<std::string>(found->get<std::string>());
}

bool flag_arg(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

Result<std::vector<std::string>> text_list(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_array())
    return failure(std::string("argument ") + key + " must be a list of texts");
  std::vector<std::string> texts;
  for (const auto& element : *found) {
    if (!element.is_string())
      return failure(std::string("argument ") + key + " must be a list of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

ReplyJson size_of(QSize size, qreal scale) {
  return {{"width", static_cast<int>(size.width() * scale)},
          {"height", static_cast<int>(size.height() * scale)}};
}

ReplyJson point_of(QPoint point, qreal scale) {
  return {{"x", static_cast<int>(point.x() * scale)}, {"y", static_cast<int>(point.y() * scale)}};
}

ReplyJson monitor(const QScreen* screen) {
  if (!screen)
    return nullptr;
  const qreal scale = screen->devicePixelRatio();
  return {{"name", screen->name().toStdString()},
          {"size", size_of(screen->geometry().size(), scale)},
          {"position", point_of(screen->geometry().topLeft(), scale)},
          {"scaleFactor", scale}};
}

Result<ShellPageWindow*> target_window(const BuiltinContext& call) {
  auto label = optional_text(call.args, "label");
  if (!label)
    return failure(std::move(label).error());
  if (!label.value())
    return &call.caller;
  ShellPageWindow* window = nullptr;
  for (auto* candidate : call.shell.windows())
    if (candidate->label() == *label.value())
      window = candidate;
  if (!window)
    return failure("no window labelled " + *label.value());
  return window;
}

Result<void> require_dialogs(const BuiltinContext& call) {
  if (!call.shell.dialogs_enabled())
    return failure(std::string("the dialog facility is not installed"));
  return {};
}

} // namespace thudwick
