#include "platform/linux/user_folders.h"

#include "context/identity.h"

#include <cstdlib>

namespace thudwick {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  // getenv is safe here: nothing in the program sets the environment after start-up.
  const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

} // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto config = absolute_from_env("XDG_CONFIG_HOME"))
    return config;
  if (auto home = absolute_from_env("HOME"))
    return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_config_dir() {
  auto base = roaming_app_data_dir();
  if (!base)
    return std::nullopt;
  return *base / identity::kIdentifier;
}

} // namespace thudwick
