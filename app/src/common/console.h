#pragma once
// The program's console: one line at a time on the standard error stream. The detectors write
// to it directly; the sound thread through a LineSink, so that tests can record its lines.

#include <functional>
#include <string>
#include <string_view>

namespace thudwick {

/// Receives each console line, without its line feed.
using LineSink = std::function<void(const std::string& line)>;

/// Writes the line and a line feed in one piece, so that lines of two threads never mix.
void console_line(std::string_view line);

/// What the exception being handled says, for the line a thread prints before a fault ends it:
/// its `what()`, or "unknown error" when it is not a std::exception. Only inside a catch block.
std::string current_exception_text();

} // namespace thudwick
