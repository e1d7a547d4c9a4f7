#pragma once

namespace thudwick {

/// The loudness factor of a Play value: 0.15 up to 0.05, rising along ln to 1.0 at 0.8 and
/// above, computed in single precision. A NaN counts as 0.
float volume_curve(float v);

} // namespace thudwick
