#include "sound/sound_mode.h"

#include "common/text.h"

#include <fmt/format.h>

namespace thudwick {

std::string_view pack_key(const SoundMode& mode) {
  switch (mode.kind) {
  case SoundMode::Kind::sexy:
    return "sexy";
  case SoundMode::Kind::halo:
    return "halo";
  case SoundMode::Kind::pain:
    return "pain";
  case SoundMode::Kind::comboHit:
    return "combo_hit";
  case SoundMode::Kind::evilLaugh:
    return "evil_laugh";
  case SoundMode::Kind::fart:
    return "fart";
  case SoundMode::Kind::shuffle:
    return "shuffle";
  case SoundMode::Kind::custom:
    return "custom";
  }
  return "sexy";
}

std::filesystem::path pack_folder(const SoundMode& mode, const std::filesystem::path& storage_dir) {
  if (mode.is_custom() && !trim_unicode_whitespace(mode.custom_path).empty())
    return std::filesystem::path(mode.custom_path);
  return storage_dir / std::string(pack_key(mode));
}

std::optional<SoundMode> parse_sound_mode(std::string_view text,
                                          const std::optional<std::string>& custom_path,
                                          std::string& error) {
  std::string t(trim_unicode_whitespace(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  using Kind = SoundMode::Kind;
  if (t == "sexy")
    return SoundMode::of(Kind::sexy);
  if (t == "halo")
    return SoundMode::of(Kind::halo);
  if (t == "pain")
    return SoundMode::of(Kind::pain);
  if (t == "combohit" || t == "combo_hit")
    return SoundMode::of(Kind::comboHit);
  if (t == "evillaugh" || t == "evil_laugh")
    return SoundMode::of(Kind::evilLaugh);
  if (t == "fart")
    return SoundMode::of(Kind::fart);
  if (t == "shuffle")
    return SoundMode::of(Kind::shuffle);
  if (t == "custom")
    return SoundMode::custom(custom_path.value_or(std::string()));
  error = fmt::format("Unknown sound mode '{}'", t);
  return std::nullopt;
}

} // namespace thudwick
