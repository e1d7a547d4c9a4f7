/*
 * Formats a platform failure as its message followed by its numeric code.
 */
#include "platform/accelerometer.h"

#include <fmt/format.h>

namespace thudwick {

std::string PlatformError::text() const { return fmt::format("{} (code {})", message, code); }

} // namespace thudwick
