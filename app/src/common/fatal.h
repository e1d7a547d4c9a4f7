#pragma once
// Stopping the program over a missing start-up resource: the message goes to the standard
// error stream and the process ends with a failure exit code; nothing is saved.

#include <string_view>

namespace thudwick {

[[noreturn]] void fatal_stop(std::string_view message);

} // namespace thudwick
