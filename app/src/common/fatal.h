#pragma once
// The two ways the program ends at once, without unwinding: other threads may still hold what
// destructors and exit handlers would tear down.

#include <string_view>

namespace thudwick {

/// Stopping the program over a missing start-up resource: the message goes to the standard
/// error stream and the process ends with `exit_code` (a failure); nothing is saved.
[[noreturn]] void fatal_stop(std::string_view message, int exit_code = 1);

/// Ending the process with `code` once every output stream is flushed.
[[noreturn]] void end_process_now(int code);

} // namespace thudwick
