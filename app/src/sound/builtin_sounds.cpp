#include "sound/builtin_sounds.h"

#include "settings/sound_packs.h"

#include <array>

namespace thudwick {

std::span<const BuiltinPack> builtin_packs() {
  static const auto packs = [] {
    std::array<BuiltinPack, kBuiltinPackModes.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SoundModeRow& mode = kBuiltinPackModes[i];
      rows[i] = {mode.kind, mode.folder, mode.gain, detail::compiled_pack_sounds(mode.folder)};
    }
    return rows;
  }();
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
