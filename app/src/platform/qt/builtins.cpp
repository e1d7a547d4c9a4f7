// The shell's built-in page operations, as far as Qt offers them. The access check has passed
// before any of these runs; an operation this shell does not offer answers with an error.

#include "common/bounded_json.h"
#include "context/access_rules.h"
#include "platform/qt/page_window.h"
#include "platform/qt/qt_shell.h"
#include "platform/user_folders.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>

namespace thudwick {

namespace {

using json = nlohmann::json;
// Replies are built in the order their members are written here, as the page will see them.
using reply_json = nlohmann::ordered_json;
using Settle = std::function<void(bool, const std::string&)>;
namespace fs = std::filesystem;

std::string compact(const reply_json& value) {
  return value.dump(-1, ' ', false, reply_json::error_handler_t::replace);
}

using Failure = BuiltinFailure;

std::string text_arg(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string())
    throw Failure(std::string("argument ") + key + " must be a text");
  return found->get<std::string>();
}

std::optional<std::string> optional_text(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null())
    return std::nullopt;
  if (!found->is_string())
    throw Failure(std::string("argument ") + key + " must be a text");
  return found->get<std::string>();
}

bool flag_arg(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

std::vector<std::string> text_list(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_array())
    throw Failure(std::string("argument ") + key + " must be a list of texts");
  std::vector<std::string> texts;
  for (const auto& element : *found) {
    if (!element.is_string())
      throw Failure(std::string("argument ") + key + " must be a list of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

reply_json size_of(QSize size, qreal scale) {
  return {{"width", static_cast<int>(size.width() * scale)},
          {"height", static_cast<int>(size.height() * scale)}};
}

reply_json point_of(QPoint point, qreal scale) {
  return {{"x", static_cast<int>(point.x() * scale)}, {"y", static_cast<int>(point.y() * scale)}};
}

reply_json monitor(const QScreen* screen) {
  if (!screen)
    return nullptr;
  const qreal scale = screen->devicePixelRatio();
  return {{"name", screen->name().toStdString()},
          {"size", size_of(screen->geometry().size(), scale)},
          {"position", point_of(screen->geometry().topLeft(), scale)},
          {"scaleFactor", scale}};
}

// ---- path ------------------------------------------------------------------------------------

reply_json path_operation(const std::string& operation, const json& args) {
  if (operation == "basename") {
    std::string name = fs::path(text_arg(args, "path")).filename().string();
    if (auto ext = optional_text(args, "ext");
        ext && name.size() > ext->size() &&
        name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
      name.resize(name.size() - ext->size());
    return name;
  }
  if (operation == "dirname")
    return fs::path(text_arg(args, "path")).parent_path().string();
  if (operation == "extname") {
    std::string ext = fs::path(text_arg(args, "path")).extension().string();
    if (ext.empty())
      throw Failure("the path has no extension");
    return ext.substr(1);
  }
  if (operation == "is_absolute")
    return fs::path(text_arg(args, "path")).is_absolute();
  if (operation == "normalize")
    return fs::path(text_arg(args, "path")).lexically_normal().string();
  if (operation == "join" || operation == "resolve") {
    fs::path joined;
    for (const auto& part : text_list(args, "paths"))
      joined /= part;
    if (operation == "resolve")
      joined = fs::absolute(joined);
    return joined.lexically_normal().string();
  }
  if (operation == "resolve_directory") {
    static const std::pair<const char*, QStandardPaths::StandardLocation> kFolders[] = {
        {"Audio", QStandardPaths::MusicLocation},
        {"Cache", QStandardPaths::GenericCacheLocation},
        {"Config", QStandardPaths::GenericConfigLocation},
        {"Data", QStandardPaths::GenericDataLocation},
        {"Desktop", QStandardPaths::DesktopLocation},
        {"Document", QStandardPaths::DocumentsLocation},
        {"Download", QStandardPaths::DownloadLocation},
        {"Home", QStandardPaths::HomeLocation},
        {"Picture", QStandardPaths::PicturesLocation},
        {"Runtime", QStandardPaths::RuntimeLocation},
        {"Temp", QStandardPaths::TempLocation},
        {"Video", QStandardPaths::MoviesLocation},
    };
    const std::string directory = text_arg(args, "directory");
    fs::path base;
    if (directory == "AppConfig" || directory == "AppData" || directory == "AppLocalData") {
      auto folder = app_config_dir();
      if (!folder)
        throw Failure("the per-user folder is unknown");
      base = *folder;
    } else {
      for (const auto& [name, location] : kFolders)
        if (directory == name)
          base = QStandardPaths::writableLocation(location).toStdString();
      if (base.empty())
        throw Failure("unknown directory " + directory);
    }
    if (auto sub = optional_text(args, "path"))
      base /= *sub;
    return base.string();
  }
  throw Failure("operation path." + operation + " is not offered by this shell");
}

} // namespace

void QtShell::run_builtin(ShellPageWindow& caller, const std::string& facility,
                          const std::string& operation, const json& args,
                          std::string_view args_json, const Settle& settle) {
  auto resolve = [&](const reply_json& value) { settle(true, compact(value)); };
  auto not_offered = [&] {
    throw Failure("operation " + facility + "." + operation + " is not offered by this shell");
  };

  if (facility == "app") {
    if (operation == "name")
      return resolve(config_.product_name);
    if (operation == "version")
      return resolve(config_.version);
    if (operation == "identifier")
      return resolve(config_.identifier);
    if (operation == "host_version")
      return resolve(std::string("Qt ") + qVersion());
    not_offered();
  }

  if (facility == "event") {
    if (operation == "listen") {
      caller.bridge().listen(text_arg(args, "event"));
      return resolve(nullptr);
    }
    if (operation == "unlisten") {
      caller.bridge().unlisten(text_arg(args, "event"));
      return resolve(nullptr);
    }
    if (operation == "emit" || operation == "emit_to") {
      std::optional<std::string> target;
      if (operation == "emit_to")
        target = text_arg(args, "target");
      const std::string name = text_arg(args, "event");
      // The payload goes on as the page wrote it (the arguments were read bounded in depth, so
      // its text is JSON of a bounded depth).
      deliver_event(name, member_text(args_json, "payload").value_or("null"), target);
      return resolve(nullptr);
    }
    not_offered();
  }

  if (facility == "window" || facility == "webview") {
    if (operation == "get_all_windows" || operation == "get_all_webviews") {
      reply_json labels = reply_json::array();
      for (auto* window : windows())
        labels.push_back(facility == "window" ? reply_json(window->label())
                                              : reply_json{{"label", window->label()},
                                                           {"windowLabel", window->label()}});
      return resolve(labels);
    }
    if (operation == "available_monitors") {
      reply_json all = reply_json::array();
      for (const QScreen* screen : QGuiApplication::screens())
        all.push_back(monitor(screen));
      return resolve(all);
    }
    if (operation == "primary_monitor")
      return resolve(monitor(QGuiApplication::primaryScreen()));
    if (operation == "cursor_position")
      return resolve(point_of(QCursor::pos(), caller.devicePixelRatioF()));
    if (operation == "monitor_from_point") {
      auto x = args.find("x");
      auto y = args.find("y");
      if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
        throw Failure("arguments x and y must be numbers");
      return resolve(monitor(QGuiApplication::screenAt(QPoint(x->get<int>(), y->get<int>()))));
    }

    ShellPageWindow* window = &caller;
    if (auto label = optional_text(args, "label")) {
      window = nullptr;
      for (auto* candidate : windows())
        if (candidate->label() == *label)
          window = candidate;
      if (!window)
        throw Failure("no window labelled " + *label);
    }
    const qreal scale = window->devicePixelRatioF();
    const Qt::WindowFlags flags = window->windowFlags();
    if (facility == "webview") {
      if (operation == "webview_position")
        return resolve(point_of(QPoint(0, 0), scale));
      if (operation == "webview_size")
        return resolve(size_of(window->size(), scale));
      not_offered();
    }
    if (operation == "title")
      return resolve(window->windowTitle().toStdString());
    if (operation == "set_title") {
      window->setWindowTitle(QString::fromStdString(text_arg(args, "value")));
      return resolve(nullptr);
    }
    if (operation == "show" || operation == "hide") {
      window->setVisible(operation == "show");
      return resolve(nullptr);
    }
    if (operation == "set_focus") {
      window->raise();
      window->activateWindow();
      return resolve(nullptr);
    }
    if (operation == "close") {
      // A close request like the frame's: the window-event handler may keep the window.
      QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
      return resolve(nullptr);
    }
    if (operation == "internal_toggle_maximize") {
      if (window->maximizable())
        window->isMaximized() ? window->showNormal() : window->showMaximized();
      return resolve(nullptr);
    }
    if (operation == "is_visible")
      return resolve(window->isVisible());
    if (operation == "is_focused")
      return resolve(window->isActiveWindow());
    if (operation == "is_minimized")
      return resolve(window->isMinimized());
    if (operation == "is_maximized")
      return resolve(window->isMaximized());
    if (operation == "is_fullscreen")
      return resolve(window->isFullScreen());
    if (operation == "is_resizable")
      return resolve(window->resizable());
    if (operation == "is_minimizable")
      return resolve(window->minimizable());
    if (operation == "is_maximizable")
      return resolve(window->maximizable());
    if (operation == "is_closable")
      return resolve(flags.testFlag(Qt::WindowCloseButtonHint));
    if (operation == "is_decorated")
      return resolve(!flags.testFlag(Qt::FramelessWindowHint));
    if (operation == "is_enabled")
      return resolve(window->isEnabled());
    if (operation == "is_always_on_top")
      return resolve(flags.testFlag(Qt::WindowStaysOnTopHint));
    if (operation == "inner_size")
      return resolve(size_of(window->size(), scale));
    if (operation == "outer_size")
      return resolve(size_of(window->frameGeometry().size(), scale));
    if (operation == "inner_position")
      return resolve(point_of(window->mapToGlobal(QPoint(0, 0)), scale));
    if (operation == "outer_position")
      return resolve(point_of(window->frameGeometry().topLeft(), scale));
    if (operation == "scale_factor")
      return resolve(scale);
    if (operation == "current_monitor")
      return resolve(monitor(window->screen()));
    if (operation == "theme")
      return resolve(window->palette().color(QPalette::Window).lightness() < 128 ? "dark"
                                                                                 : "light");
    not_offered();
  }

  if (facility == "path")
    return resolve(path_operation(operation, args));

  if (facility == "dialog") {
    if (!dialogs_)
      throw Failure("the dialog facility is not installed");
    if (operation == "open" || operation == "save") {
      auto* dialog = new QFileDialog(&caller);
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
      const bool directory = operation == "open" && flag_arg(args, "directory");
      const bool multiple = operation == "open" && flag_arg(args, "multiple");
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
      if (operation == "save") {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
      } else if (directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
      } else {
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
      }
      Settle answer = settle;
      QObject::connect(
          dialog, &QFileDialog::finished, dialog, [dialog, multiple, answer](int result) {
            if (result != QDialog::Accepted) {
              answer(true, "null");
              return;
            }
            const QStringList chosen = dialog->selectedFiles();
            if (multiple) {
              reply_json paths = reply_json::array();
              for (const QString& path : chosen)
                paths.push_back(path.toStdString());
              answer(true, compact(paths));
            } else {
              answer(true,
                     chosen.isEmpty() ? "null" : compact(reply_json(chosen.front().toStdString())));
            }
          });
      dialog->open();
      return;
    }
    if (operation == "ask" || operation == "confirm" || operation == "message") {
      auto* box = new QMessageBox(&caller);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setText(QString::fromStdString(text_arg(args, "message")));
      box->setWindowTitle(
          QString::fromStdString(optional_text(args, "title").value_or(config_.product_name)));
      const std::string kind = optional_text(args, "kind").value_or("info");
      box->setIcon(kind == "error"     ? QMessageBox::Critical
                   : kind == "warning" ? QMessageBox::Warning
                                       : QMessageBox::Information);
      QPushButton* yes = nullptr;
      auto label = [&](const char* key, const char* fallback) {
        return QString::fromStdString(optional_text(args, key).value_or(fallback));
      };
      if (operation == "ask") {
        yes = box->addButton(label("okLabel", "Yes"), QMessageBox::YesRole);
        box->addButton(label("cancelLabel", "No"), QMessageBox::NoRole);
      } else if (operation == "confirm") {
        yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
        box->addButton(label("cancelLabel", "Cancel"), QMessageBox::RejectRole);
      } else {
        yes = box->addButton(label("okLabel", "OK"), QMessageBox::AcceptRole);
      }
      const bool answers_bool = operation != "message";
      Settle answer = settle;
      QObject::connect(box, &QMessageBox::finished, box, [box, yes, answers_bool, answer](int) {
        if (answers_bool)
          answer(true, box->clickedButton() == yes ? "true" : "false");
        else
          answer(true, "null");
      });
      box->open();
      return;
    }
    not_offered();
  }

  if (facility == "shell") {
    if (operation != "open")
      not_offered();
    if (!link_opener_)
      throw Failure("the link-opening facility is not installed");
    const std::string target = text_arg(args, "path");
    if (!config_.link_allowed || !config_.link_allowed(target))
      throw Failure(kLinkTargetRejected);
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::StrictMode)))
      throw Failure("no program could open " + target);
    return resolve(nullptr);
  }

  not_offered();
}

} // namespace thudwick
