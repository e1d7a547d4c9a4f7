#include "sound/builtin_sounds.h"

#include <array>

namespace thudwick {

std::span<const BuiltinPack> builtin_packs() {
  using Kind = SoundMode::Kind;
  static const std::array<BuiltinPack, 6> packs = {{
      {Kind::sexy, "sexy", 1.5F, detail::compiled_pack_sounds(0)},
      {Kind::halo, "halo", 1.5F, detail::compiled_pack_sounds(1)},
      {Kind::pain, "pain", 1.0F, detail::compiled_pack_sounds(2)},
      {Kind::comboHit, "combo_hit", 1.0F, detail::compiled_pack_sounds(3)},
      {Kind::evilLaugh, "evil_laugh", 1.0F, detail::compiled_pack_sounds(4)},
      {Kind::fart, "fart", 1.0F, detail::compiled_pack_sounds(5)},
  }};
  return packs;
}

const BuiltinPack* builtin_pack(SoundMode::Kind mode) {
  for (const auto& pack : builtin_packs())
    if (pack.mode == mode)
      return &pack;
  return nullptr;
}

float pack_gain(SoundMode::Kind mode) {
  const BuiltinPack* pack = builtin_pack(mode);
  return pack ? pack->gain : 1.0F;
}

} // namespace thudwick
