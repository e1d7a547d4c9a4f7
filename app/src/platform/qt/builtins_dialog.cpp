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

void pick_file(Context c) {
  require_dialogs(c);
  const auto& args = c.args;
  auto* dialog = new QFileDialog(&c.caller);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (auto title = optional_text(args, "title"))
    dialog->setWindowTitle(QString::fromStdString(*title));
  if (auto start = optional_text(args, "defaultPath")) {
    const QString path = QString::fromStdString(*start);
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
}

void message_box(Context c) {
  require_dialogs(c);
  const auto& args = c.args;
  auto* box = new QMessageBox(&c.caller);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setText(QString::fromStdString(text_arg(args, "message")));
  box->setWindowTitle(
      QString::fromStdString(optional_text(args, "title").value_or(c.shell.config().product_name)));
  const std::string kind = optional_text(args, "kind").value_or("info");
  box->setIcon(kind == "error"     ? QMessageBox::Critical
               : kind == "warning" ? QMessageBox::Warning
                                   : QMessageBox::Information);
  QPushButton* yes = nullptr;
  auto label = [&](const char* key, const char* fallback) {
    return QString::fromStdString(optional_text(args, key).value_or(fallback));
  };
  if (c.operation == "ask") {
    yes = box->addButton(label("okLabel", "Yes"), QMessageBox::YesRole);
    box->addButton(label("cancelLabel", "No"), QMessageBox::NoRole);
  } else if (c.operation == "confirm") {
    yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
    box->addButton(label("cancelLabel", "Cancel"), QMessageBox::RejectRole);
  } else {
    yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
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
}

const BuiltinOperation kRows[] = {
    {"dialog", "open", pick_file},      {"dialog", "save", pick_file},
    {"dialog", "ask", message_box},     {"dialog", "confirm", message_box},
    {"dialog", "message", message_box},
};

} // namespace

std::span<const BuiltinOperation> dialog_builtins() { return kRows; }

} // namespace thudwick
