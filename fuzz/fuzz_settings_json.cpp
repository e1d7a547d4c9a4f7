// Feeds arbitrary bytes to both settings readers. A record that reads, once normalised as
// start-up does (which makes every number finite: a non-finite one is written as null, which
// no reader takes back), must write and read back to the same record.
#include "settings/settings_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = thudwick::parse_settings_json(text);
  if (parsed.ok()) {
    parsed.settings->normalize();
    for (const std::string& form : {thudwick::serialize_settings(*parsed.settings),
                                    thudwick::settings_pretty_text(*parsed.settings)}) {
      auto again = thudwick::parse_settings_json(form);
      // NaN never comes out of the reader, so equality must hold.
      if (!again.ok() || !(*again.settings == *parsed.settings))
        std::abort();
    }
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded())
    (void)thudwick::deserialize_settings_value(value);
  return 0;
}
