#pragma once
// A page call's arguments as the program gets them: the tree written out as the page would send
// it and read back by the program's own bounded reader, so that a test goes the program's way.

#include "common/bounded_json.h"

#include <nlohmann/json.hpp>

namespace thudwick::test {

inline CallArguments call_args(const nlohmann::json& args = nlohmann::json::object()) {
  return read_call_arguments(args.dump());
}

} // namespace thudwick::test
