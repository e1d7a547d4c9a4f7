// The "dialog" facility: the file pickers and the message boxes. Each opens without blocking
// and answers its call once the user has closed it.

#include "platform/qt/builtins.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace thudwick {

namespace {

using Context = const BuiltinContext&;

Result<void> pick_file(Context c) {
  if (auto dialogs = require_dialogs(c); !dialogs)
    return dialogs;
  const auto& args = c.args;
  const auto title = optional_text(args, "title");
  if (!title)
    return failure(title.error());
  const auto start = optional_text(args, "defaultPath");
  if (!start)
    return failure(start.error());
  auto* dialog = new QFileDialog(&c.caller);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (title.value())
    dialog->setWindowTitle(QString::fromStdString(*title.value()));
  if (start.value()) {
    const QString path = QString::fromStdString(*start.value());
    if (QFileInfo(path).isDir())
      dialog->setDirectory(path);
    else
      dialog->selectFile(path);
  }
  const bool directory = c.operation == "open" && flag_arg(args, "directory");
  const bool multiple = c.operation == "open" && flag_arg(args, "multiple");
  if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
    QStringList names;
    for (const auto& filter : *filters) {
      QStringList patterns;
      if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string())
            patterns << QStringLiteral("*.") + QString::fromStdString(e.get<std::string>());
      std::string name = filter.value("name", std::string());
      names << QString::fromStdString(name) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    if (!directory && !names.isEmpty())
      dialog->setNameFilters(names);
  }
  if (c.operation == "save") {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
  } else if (directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  CallSettle answer = c.settle;
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, multiple, answer](int result) {
    if (result != QDialog::Accepted) {
      answer(true, "null");
      return;
    }
    const QStringList chosen = dialog->selectedFiles();
    if (multiple) {
      ReplyJson paths = ReplyJson::array();
      for (const QString& path : chosen)
        paths.push_back(path.toStdString());
      answer(true, compact(paths));
    } else {
      answer(true, chosen.isEmpty() ? "null" : compact(ReplyJson(chosen.front().toStdString())));
    }
  });
  dialog->open();
  return {};
}

Result<void> message_box(Context c) {
  if (auto dialogs = require_dialogs(c); !dialogs)
    return dialogs;
  const auto& args = c.args;
  // Every argument is read before the box is made, in the order the box uses them.
  std::string error;
  auto text = [&](const char* key, std::string fallback) {
    auto found = optional_text(args, key);
    if (!found) {
      if (error.empty())
        error = std::move(found).error();
      return fallback;
    }
    return found.value().value_or(std::move(fallback));
  };
  const auto message = text_arg(args, "message");
  if (!message)
    return failure(message.error());
  const std::string title = text("title", c.shell.config().product_name);
  const std::string kind = text("kind", "info");
  const bool two_buttons = c.operation == "ask" || c.operation == "confirm";
  const std::string ok_label = text("okLabel", c.operation == "ask" ? "Yes" : "OK");
  const std::string cancel_label =
      two_buttons ? text("cancelLabel", c.operation == "ask" ? "No" : "Cancel") : std::string();
  if (!error.empty())
    return failure(std::move(error));

  auto* box = new QMessageBox(&c.caller);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setText(QString::fromStdString(message.value()));
  box->setWindowTitle(QString::fromStdString(title));
  box->setIcon(kind == "error"     ? QMessageBox::Critical
               : kind == "warning" ? QMessageBox::Warning
                                   : QMessageBox::Information);
  QPushButton* yes = nullptr;
  const QString ok = QString::fromStdString(ok_label);
  const QString cancel = QString::fromStdString(cancel_label);
  if (c.operation == "ask") {
    yes = box->addButton(ok, QMessageBox::YesRole);
    box->addButton(cancel, QMessageBox::NoRole);
  } else if (c.operation == "confirm") {
    yes = box->addButton(ok, QMessageBox::AcceptRole);
    box->addButton(cancel, QMessageBox::RejectRole);
  } else {
    yes = box->addButton(ok, QMessageBox::AcceptRole);
  }
  const bool answers_bool = c.operation != "message";
  CallSettle answer = c.settle;
  QObject::connect(box, &QMessageBox::finished, box, [box, yes, answers_bool, answer](int) {
    if (answers_bool)
      answer(true, box->clickedButton() == yes ? "true" : "false");
    else
      answer(true, "null");
  });
  box->open();
  return {};
}

const BuiltinOperation kRows[] = {
    {"dialog", "open", pick_file},      {"dialog", "save", pick_file},
    {"dialog", "ask", message_box},     {"dialog", "confirm", message_box},
    {"dialog", "message", message_box},
};

} // namespace

std::span<const BuiltinOperation> dialog_builtins() { return kRows; }

} // namespace thudwick
