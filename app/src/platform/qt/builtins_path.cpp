// The "path" facility: path texts taken apart and put together, and the user's folders.

#include "platform/linux/user_folders.h"
#include "platform/qt/builtins.h"

#include <QStandardPaths>

#include <filesystem>

namespace thudwick {

namespace {

using Context = const BuiltinContext&;
namespace fs = std::filesystem;

fs::path path_arg(Context c) { return fs::path(text_arg(c.args, "path")); }

void basename(Context c) {
  std::string name = path_arg(c).filename().string();
  if (auto ext = optional_text(c.args, "ext");
      ext && name.size() > ext->size() &&
      name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
    name.resize(name.size() - ext->size());
  c.resolve(name);
}

void extname(Context c) {
  std::string ext = path_arg(c).extension().string();
  if (ext.empty())
    throw BuiltinFailure("the path has no extension");
  c.resolve(ext.substr(1));
}

void join(Context c) {
  fs::path joined;
  for (const auto& part : text_list(c.args, "paths"))
    joined /= part;
  if (c.operation == "resolve")
    joined = fs::absolute(joined);
  c.resolve(joined.lexically_normal().string());
}

void resolve_directory(Context c) {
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
  const std::string directory = text_arg(c.args, "directory");
  fs::path base;
  if (directory == "AppConfig" || directory == "AppData" || directory == "AppLocalData") {
    auto folder = app_config_dir();
    if (!folder)
      throw BuiltinFailure("the per-user folder is unknown");
    base = *folder;
  } else {
    for (const auto& [name, location] : kFolders)
      if (directory == name)
        base = QStandardPaths::writableLocation(location).toStdString();
    if (base.empty())
      throw BuiltinFailure("unknown directory " + directory);
  }
  if (auto sub = optional_text(c.args, "path"))
    base /= *sub;
  c.resolve(base.string());
}

const BuiltinOperation kRows[] = {
    {"path", "basename", basename},
    {"path", "dirname", [](Context c) { c.resolve(path_arg(c).parent_path().string()); }},
    {"path", "extname", extname},
    {"path", "is_absolute", [](Context c) { c.resolve(path_arg(c).is_absolute()); }},
    {"path", "normalize", [](Context c) { c.resolve(path_arg(c).lexically_normal().string()); }},
    {"path", "join", join},
    {"path", "resolve", join},
    {"path", "resolve_directory", resolve_directory},
};

} // namespace

std::span<const BuiltinOperation> path_builtins() { return kRows; }

} // namespace thudwick
