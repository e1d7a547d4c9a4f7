#include "sound/sound_files.h"

#include "common/regular_file.h"
#include "sound/sound_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace thudwick {

namespace fs = std::filesystem;

namespace {

using File = FileHandle;

std::string errno_text(int error) { return std::generic_category().message(error); }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

bool is_supported_audio_file(const fs::path& path) {
  // The system ends a path at its first NUL, so the name that would be opened is not the one
  // whose extension was looked at.
  if (holds_nul(path.native()))
    return false;
  const auto name = last_path_component(path.native());
  if (!name)
    return false;
  const auto ext = file_extension(*name);
  if (!ext || lossy_utf8(*ext) != *ext)
    return false;
  std::string lower(*ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower == "wav" || lower == "mp3" || lower == "ogg" || lower == "flac";
}

std::vector<fs::path> sorted_audio_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const fs::path& path = it->path();
    std::error_code status_ec;
    if (fs::is_regular_file(fs::status(path, status_ec)) && is_supported_audio_file(path))
      files.push_back(path);
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened)
    return failure(std::move(opened).error());
  std::FILE* in = opened.value().get();
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < sizeof buffer)
      break;
  }
  if (std::ferror(in))
    return failure(errno_text(errno ? errno : EIO));
  return bytes;
}

std::string numbered_file_name(std::string_view file_name, std::uint64_t n) {
  const auto ext_bytes = file_extension(file_name);
  const std::string_view stem_bytes = file_stem(file_name);
  const std::string_view stem =
      !stem_bytes.empty() && lossy_utf8(stem_bytes) == stem_bytes ? stem_bytes : "sound";
  const std::string_view ext =
      ext_bytes && lossy_utf8(*ext_bytes) == *ext_bytes ? *ext_bytes : "wav";
  return fmt::format("{}_{}.{}", stem, n, ext);
}

Result<std::optional<std::string>> copy_into_pack(const fs::path& source, const fs::path& folder) {
  const auto file_name = last_path_component(source.native());
  if (!file_name || !is_supported_audio_file(source))
    return std::optional<std::string>();
  const std::string source_text = path_text(source);

  auto opened = open_regular_file(source);
  if (!opened)
    return failure(fmt::format("Failed to copy '{}': {}", source_text, opened.error()));
  File in = std::move(opened).value();

  // The name is taken with an exclusive create: a file, folder or link that is already there,
  // or appears meanwhile, is never replaced or written through.
  fs::path target = folder / *file_name;
  File out;
  for (std::uint64_t n = 1;; ++n) {
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(target, ec));
    if (!taken) {
      out.reset(std::fopen(target.c_str(), "wbx"));
      if (out)
        break;
      if (errno != EEXIST)
        return failure(fmt::format("Failed to copy '{}': {}", source_text, errno_text(errno)));
    }
    target = folder / numbered_file_name(*file_name, n);
  }

  char buffer[65536];
  int failed = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    if (n == 0) {
      if (std::ferror(in.get()))
        failed = errno ? errno : EIO;
      break;
    }
    if (std::fwrite(buffer, 1, n, out.get()) != n) {
      failed = errno ? errno : EIO;
      break;
    }
  }
  if (failed == 0 && std::fclose(out.release()) != 0)
    failed = errno ? errno : EIO;
  if (failed != 0) {
    out.reset();
    std::error_code ec;
    fs::remove(target, ec);
    return failure(fmt::format("Failed to copy '{}': {}", source_text, errno_text(failed)));
  }
  return std::optional<std::string>(path_text(target.filename()));
}

} // namespace thudwick
