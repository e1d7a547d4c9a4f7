#include "common/console.h"

#include <cstdio>
#include <exception>
#include <fmt/format.h>

namespace thudwick {

void console_line(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace thudwick
