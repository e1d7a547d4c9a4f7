// The "path" facility: path texts taken apart and put together, and the user's folders.

#include "platform/linux/user_folders.h"
#include "platform/qt/builtins.h"

#include <QStandardPaths>

#include <filesystem>

namespace thudwick {

namespace {

using Context = const BuiltinContext&;
namespace fs = std::filesystem;

/// Answers with what `reply` makes of the "path" argument.
template <typename F> Result<void> on_path(Context c, F&& reply) {
  const auto text = text_arg(c.args, "path");
  if (!text)
    return failure(text.error());
  return std::forward<F>(reply)(fs::path(text.value()));
}

Result<void> basename(Context c) {
  return on_path(c, [&](const fs::path& path) -> Result<void> {
    std::string name = path.filename().string();
    const auto ext = optional_text(c.args, "ext");
    if (!ext)
      return failure(ext.error());
    if (const auto& suffix = ext.value();
        suffix && name.size() > suffix->size() &&
        name.compare(name.size() - suffix->size(), suffix->size(), *suffix) == 0)
      name.resize(name.size() - suffix->size());
    return c.resolve(name);
  });
}

Result<void> extname(Context c) {
  return on_path(c, [&](const fs::path& path) -> Result<void> {
    std::string ext = path.extension().string();
    if (ext.empty())
      return failure(std::string("the path has no extension"));
    return c.resolve(ext.substr(1));
  });
}

/// Answers with the "paths" argument put together part after part and normalised; made
/// absolute against the working folder first when `absolute` (the "resolve" operation).
Result<void> join_paths(Context c, bool absolute) {
  const auto parts = text_list(c.args, "paths");
  if (!parts)
    return failure(parts.error());
  fs::path joined;
  for (const auto& part : parts.value())
    joined /= part;
  if (absolute)
    joined = fs::absolute(joined);
  return c.resolve(joined.lexically_normal().string());
}

Result<void> resolve_directory(Context c) {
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
  const auto named = text_arg(c.args, "directory");
  if (!named)
    return failure(named.error());
  const std::string& directory = named.value();
  fs::path base;
  if (directory == "AppConfig" || directory == "AppData" || directory == "AppLocalData") {
    auto folder = app_config_dir();
    if (!folder)
      return failure(std::string("the per-user folder is unknown"));
    base = *folder;
  } else {
    for (const auto& [name, location] : kFolders)
      if (directory == name)
        base = QStandardPaths::writableLocation(location).toStdString();
    if (base.empty())
      return failure("unknown directory " + directory);
  }
  const auto sub = optional_text(c.args, "path");
  if (!sub)
    return failure(sub.error());
  if (sub.value())
    base /= *sub.value();
  return c.resolve(base.string());
}

const BuiltinOperation kRows[] = {
    {"path", "basename", basename},
    {"path", "dirname",
     [](Context c) {
       return on_path(c, [&](const fs::path& p) { return c.resolve(p.parent_path().string()); });
     }},
    {"path", "extname", extname},
    {"path", "is_absolute",
     [](Context c) {
       return on_path(c, [&](const fs::path& p) { return c.resolve(p.is_absolute()); });
     }},
    {"path", "normalize",
     [](Context c) {
       return on_path(c,
                      [&](const fs::path& p) { return c.resolve(p.lexically_normal().string()); });
     }},
    {"path", "join", [](Context c) { return join_paths(c, false); }},
    {"path", "resolve", [](Context c) { return join_paths(c, true); }},
    {"path", "resolve_directory", resolve_directory},
};

} // namespace

std::span<const BuiltinOperation> path_builtins() { return kRows; }

} // namespace thudwick
