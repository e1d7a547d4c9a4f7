#include "sound/sound_text.h"

#include <cstdint>
#include <vector>

namespace thudwick {

namespace {

/// The length of the valid UTF-8 sequence at `at`, or 0 when it is not valid there. An
/// invalid sequence is replaced one maximal valid prefix at a time, as decoders usually do.
std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& bad_length,
                           char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  bad_length = 1;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= s.size())
      return 0;
    const std::uint8_t b = byte(at + i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
      return 0;
    code_point = (code_point << 6) | (b & 0x3F);
    bad_length = i + 1;
  }
  return length;
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t n = valid_sequence(bytes, at, bad, cp);
    if (n > 0) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out.append("\xEF\xBF\xBD");
      at += bad;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::string> last_path_component(std::string_view text) {
  std::optional<std::string_view> last;
  std::size_t at = 0;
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
