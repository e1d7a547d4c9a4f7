// The "shell" facility: a link opened outside the program, once the link check lets it.

#include "context/link_check.h"
#include "platform/qt/builtins.h"
#include "platform/qt/qt_shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace thudwick {

namespace {

Result<void> open_link(const BuiltinContext& c) {
  if (!c.shell.link_opener_enabled())
    return failure(std::string("the link-opening facility is not installed"));
  const auto path = text_arg(c.args, "path");
  if (!path)
    return failure(path.error());
  const std::string& target = path.value();
  const auto& allowed = c.shell.config().link_allowed;
  if (!allowed || !allowed(target))
    return failure(std::string(kLinkTargetRejected));
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::StrictMode)))
    return failure("no program could open " + target);
  return c.resolve(nullptr);
}

const BuiltinOperation kRows[] = {
    {"shell", "open", open_link},
};

} // namespace

std::span<const BuiltinOperation> shell_builtins() { return kRows; }

} // namespace thudwick
