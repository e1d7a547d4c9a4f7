/*
 * Checks where the config folder and the roaming data folder land, given XDG_CONFIG_HOME and HOME,
 * under the ConfigHome fixture.
 */
#include "platform/linux/user_folders.h"
#include "support/config_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace thudwick {
namespace {

using test::ConfigHome;

TEST_F(ConfigHome, FolderFollowsTheXdgRule) {
  EXPECT_EQ(app_config_dir(), folder());
  // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to HOME/.config. An empty HOME
  // gives no folder at all.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(app_config_dir(), std::filesystem::path("/home/someone/.config/com.thudwick.desktop"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/someone/.config"));
  setenv("HOME", "", 1);
  EXPECT_EQ(app_config_dir(), std::nullopt);
}

} // namespace
} // namespace thudwick
