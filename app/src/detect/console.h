#pragma once
// The detectors' console: one line at a time on the standard error stream.

#include <string_view>

namespace thudwick {

/// Writes the line and a line feed in one piece, so that lines of two threads never mix.
void console_line(std::string_view line);

} // namespace thudwick
