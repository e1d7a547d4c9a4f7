// Feeds arbitrary bytes to both settings readers. A record that reads, once normalised as
// start-up does (which makes every number finite: a non-finite one is written as null, which
// no reader takes back), must write and read back to the same record. The value reader gets
// the text the way a record from the page reaches it, inside a call's arguments read bounded in
// depth, with the number texts the call's reader kept, and must take every record the text
// reader takes, as the same record (its floats rounded from the same digits), and refuse whatever
// the text reader refuses for its nesting.
#include "common/bounded_json.h"
#include "settings/settings_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = thudwick::parse_settings_json(text);
  if (parsed.ok()) {
    parsed.value().normalize();
    for (const std::string& form : {thudwick::serialize_settings(parsed.value()),
                                    thudwick::settings_pretty_text(parsed.value())}) {
      auto again = thudwick::parse_settings_json(form);
      // NaN never comes out of the reader, so equality must hold.
      if (!again.ok() || !(again.value() == parsed.value()))
        std::abort();
    }
  }

  // Only a text that is one JSON value on its own stands as the member's value unchanged.
  if (!thudwick::is_bounded_json(text, std::numeric_limits<std::size_t>::max()))
    return 0;
  const auto args = thudwick::read_call_arguments("{\"newSettings\":" + std::string(text) + "}");
  if (!args.ok)
    return 0;
  if (const auto refused = args.refused.find("newSettings"); refused != args.refused.end()) {
    if (refused->second == thudwick::kDepthExceeded &&
        (parsed.ok() || parsed.error().find(thudwick::kDepthExceeded) == std::string::npos))
      std::abort();
    return 0;
  }
  const auto value = args.object.find("newSettings");
  if (value == args.object.end())
    return 0;
  auto from_value = thudwick::deserialize_settings_value(*value, args.number_texts, "/newSettings");
  if (parsed.ok()) {
    if (!from_value.ok())
      std::abort();
    from_value.value().normalize();
    if (!(from_value.value() == parsed.value()))
      std::abort();
  }
  return 0;
}
