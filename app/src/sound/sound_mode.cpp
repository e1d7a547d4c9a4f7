#include "sound/sound_mode.h"

#include "common/text.h"
#include "settings/sound_packs.h"

#include <fmt/format.h>

namespace thudwick {

namespace {

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '_')
      out.push_back(c);
  return out;
}

} // namespace

std::string_view pack_key(const SoundMode& mode) { return sound_mode_row(mode.kind).folder; }

std::filesystem::path pack_folder(const SoundMode& mode, const std::filesystem::path& storage_dir) {
  if (mode.is_custom() && !trim_unicode_whitespace(mode.custom_path).empty())
    return std::filesystem::path(mode.custom_path);
  return storage_dir / std::string(pack_key(mode));
}

Result<SoundMode> parse_sound_mode(std::string_view text,
                                   const std::optional<std::string>& custom_path) {
  std::string t(trim_unicode_whitespace(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (const SoundModeRow& row : kSoundModes) {
    if (t != row.folder && t != without_underscores(row.folder))
      continue;
    if (row.kind == SoundMode::Kind::custom)
      return SoundMode::custom(custom_path.value_or(std::string()));
    return SoundMode::of(row.kind);
  }
  return failure(fmt::format("Unknown sound mode '{}'", t));
}

} // namespace thudwick
