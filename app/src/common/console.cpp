#include "common/console.h"

#include <cstdio>
#include <fmt/format.h>

namespace thudwick {

void console_line(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

} // namespace thudwick
