// The slap count reader takes any bytes; what it accepts must print back as its own digits.
#include "slap_counter/slap_counter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto count = thudwick::parse_slap_count(text)) {
    auto again = thudwick::parse_slap_count(std::to_string(*count));
    if (!again || *again != *count)
      std::abort();
  }
  return 0;
}
