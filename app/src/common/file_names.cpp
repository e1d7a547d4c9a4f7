#include "common/file_names.h"

namespace thudwick {

bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_whole_path(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

} // namespace thudwick
