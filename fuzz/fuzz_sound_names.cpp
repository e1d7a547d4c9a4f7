// The file-name helpers of the user sounds take any bytes a file dialog or a page may send.
// Text made from bytes must be valid UTF-8 that the JSON writer takes and reads back; a name
// must be one component; split names must join back; the other names of a taken audio file
// must be audio file names of one component too. A name that a folder's entry can have is its
// own last component and holds no NUL.
#include "common/file_names.h"
#include "fuzz_check.h"
#include "sound/sound_files.h"
#include "sound/sound_listing.h"
#include "sound/sound_text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using thudwick::fuzz::check;

namespace {

/// Independent of the helper under test: well-formed UTF-8 as the standard defines it.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      n = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size())
      return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace thudwick;

  const std::string text = lossy_utf8(bytes);
  check(valid_utf8(text));
  check(lossy_utf8(text) == text);
  if (valid_utf8(bytes))
    check(text == bytes);

  const auto name = last_path_component(bytes);
  if (name) {
    check(!name->empty() && *name != "." && *name != "..");
    check(name->find('/') == std::string::npos);
    check(bytes.find(*name) != std::string_view::npos);
    check(last_path_component(*name) == name);

    const auto ext = file_extension(*name);
    const std::string_view stem = file_stem(*name);
    if (ext) {
      check(ext->find('.') == std::string_view::npos);
      check(!stem.empty());
      check(std::string(stem) + "." + std::string(*ext) == *name);
    } else {
      check(stem == *name);
    }
  }

  const bool entry = is_entry_name(bytes);
  check(entry == (name == bytes && bytes.find('\0') == std::string_view::npos));
  check(is_whole_path(bytes) == (!bytes.empty() && bytes.find('\0') == std::string_view::npos));

  const std::filesystem::path path{std::string(bytes)};
  const bool audio = is_supported_audio_file(path);
  if (audio) {
    check(name.has_value());
    const std::string e = lower_ascii(*file_extension(*name));
    check(e == "wav" || e == "mp3" || e == "ogg" || e == "flac");
    for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{2}, UINT64_MAX}) {
      const std::string other = numbered_file_name(*name, n);
      check(other != *name);
      check(valid_utf8(other));
      check(last_path_component(other) == other);
      check(is_supported_audio_file(other));
    }
  }

  // A listing entry must always be writable as JSON, and read back as the same texts.
  if (const auto info = SoundInfo::from_user_file(path)) {
    const std::string json = serialize_sound_info(*info).dump();
    const auto back = nlohmann::json::parse(json);
    check(back.at("name") == info->name && back.at("path") == *info->path);
    check(back.at("isBundled") == false);
  }
  return 0;
}
