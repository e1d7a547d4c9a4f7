#pragma once
// A test fixture that points the per-user folder ($XDG_CONFIG_HOME) at a temporary home and
// puts $HOME and $XDG_CONFIG_HOME back afterwards.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace thudwick::test {

/// Points the per-user folder at a temporary home for one test.
class ConfigHome : public ::testing::Test {
protected:
  void SetUp() override {
    save("HOME", home_);
    save("XDG_CONFIG_HOME", config_);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", config_);
  }
  std::filesystem::path folder() const { return dir_ / "config" / "com.thudwick.desktop"; }

  TempDir dir_;

private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name))
      slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> home_, config_;
};

} // namespace thudwick::test
