/*
 * Turns raw bytes and paths into UTF-8 text, and slices path texts and file names. lossy_utf8
 * copies each decoded sequence or puts a replacement in its place. file_extension and file_stem
 * return views into their argument, so that argument must outlive them.
 */
#include "sound/sound_text.h"

#include "common/text.h"

namespace thudwick {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto sequence = decode_utf8(bytes);
    if (sequence.code)
      out.append(bytes.substr(0, sequence.length));
    else
      out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::string> last_path_component(std::string_view text) {
  std::optional<std::string_view> last;
  std::size_t at = 0;
  // The <= lets an empty final part be visited: "a/b/" splits into "a", "b" and "", which leaves
  // "b", and at then passes the size and ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".")
      last = part;
    at = end + 1;
  }
  if (!last || *last == "..")
    return std::nullopt;
  return std::string(*last);
}

std::optional<std::string_view> file_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A dot at 0 marks a hidden name, so ".bashrc" has no extension, while "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0)
    return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view file_stem(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return file_name;
  return file_name.substr(0, dot);
}

} // namespace thudwick
