/*
 * Maps a Play value to a loudness factor: x runs from 1 to 100 across 0.05 to 0.8, and 4.6051702
 * is ln 100.
 */
#include "sound/volume_curve.h"

#include <algorithm>
#include <cmath>

namespace thudwick {

float volume_curve(float v) {
  if (std::isnan(v))
    v = 0.0F;
  v = std::clamp(v, 0.0F, 1.0F);
  if (v <= 0.05F)
    return 0.15F;
  if (v >= 0.8F)
    return 1.0F;
  const float x = ((v - 0.05F) / 0.75F) * 99.0F + 1.0F;
  const float y = std::log(x);
  return 0.15F + 0.85F * y / 4.6051702F;
}

} // namespace thudwick
