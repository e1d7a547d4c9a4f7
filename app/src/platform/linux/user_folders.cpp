/*
 * Resolves the user's configuration, runtime, home and cache folders and the user name. An
 * environment variable counts only when it is set, non-empty and absolute. Otherwise the code
 * falls back to HOME, and for the home folder and name to the password database.
 */
#include "platform/linux/user_folders.h"

#include "context/identity.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace thudwick {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  // The environment is read and changed only on the UI thread, so getenv races with nothing.
  const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
  // A relative value is treated like an unset one, so a relative XDG_CONFIG_HOME falls through to
  // HOME.
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

/// Calls `use` with the user's password entry, when there is one.
template <typename Use> void with_password_entry(Use&& use) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // When the lookup fails or finds no entry, `use` is never called and the caller keeps its
  // default.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    use(*found);
}

} // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto config = absolute_from_env("XDG_CONFIG_HOME"))
    return config;
  // With XDG_CONFIG_HOME unset and HOME=/home/u, this gives /home/u/.config. The password database
  // is not consulted here, unlike in user_cache_dir.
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

std::optional<std::filesystem::path> user_runtime_dir() {
  return absolute_from_env("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_from_env("HOME"))
    return home;
  std::optional<std::filesystem::path> home;
  with_password_entry([&](const passwd& entry) {
    // Only an absolute pw_dir is taken, keeping the same rule as the environment values.
    if (entry.pw_dir && *entry.pw_dir == '/')
      home = entry.pw_dir;
  });
  return home;
}

std::optional<std::filesystem::path> user_cache_dir() {
  if (auto cache = absolute_from_env("XDG_CACHE_HOME"))
    return cache;
  if (auto home = home_dir())
    return *home / ".cache";
  return std::nullopt;
}

std::string user_name() {
  // The numeric uid, for example "1000", is what remains when there is no entry or its name is
  // empty.
  std::string name = std::to_string(::getuid());
  with_password_entry([&](const passwd& entry) {
    if (entry.pw_name && *entry.pw_name)
      name = entry.pw_name;
  });
  return name;
}

} // namespace thudwick
