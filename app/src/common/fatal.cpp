#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace thudwick {

void fatal_stop(std::string_view message, int exit_code) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(exit_code);
}

void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

} // namespace thudwick
