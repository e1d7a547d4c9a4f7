#include "platform/shell.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

struct First {
  int value = 0;
};
struct Second {
  int value = 0;
};

TEST(StateRegistry, KeepsOneStatePerTypeAndTheFirstWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_state<First>(), nullptr);
  auto first = std::make_shared<First>(First{1});
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<First>(First{2})));
  EXPECT_EQ(registry.try_state<First>(), first);
  EXPECT_EQ(registry.try_state<Second>(), nullptr);
}

TEST(CommandCall, SettlesOnceWithTheFirstReply) {
  CommandCall resolved("get_settings", nlohmann::json::object());
  resolved.resolve(nlohmann::json(3));
  resolved.reject("late");
  ASSERT_TRUE(resolved.reply());
  EXPECT_TRUE(resolved.reply()->ok);
  EXPECT_EQ(resolved.reply()->json, "3");

  CommandCall rejected("create_bundle", nlohmann::json::object());
  rejected.reject("no");
  rejected.resolve(nullptr);
  ASSERT_TRUE(rejected.reply());
  EXPECT_FALSE(rejected.reply()->ok);
  EXPECT_EQ(rejected.reply()->json, "\"no\"");
}

TEST(ShellText, EachRejectionNamesTheCommandAndTheKey) {
  EXPECT_NE(shell_text::command_not_found("Get_settings").find("Get_settings"), std::string::npos);
  auto state = shell_text::missing_state("get_settings", "state", "AppState");
  EXPECT_NE(state.find("get_settings"), std::string::npos);
  EXPECT_NE(state.find("`state`"), std::string::npos);
  EXPECT_NE(state.find("AppState"), std::string::npos);
  auto missing = shell_text::missing_key("create_bundle", "name");
  EXPECT_NE(missing.find("create_bundle"), std::string::npos);
  EXPECT_NE(missing.find("name"), std::string::npos);
  auto invalid = shell_text::invalid_args("set_cooldown", "value", "not an unsigned integer");
  EXPECT_NE(invalid.find("set_cooldown"), std::string::npos);
  EXPECT_NE(invalid.find("value"), std::string::npos);
  EXPECT_NE(invalid.find("not an unsigned integer"), std::string::npos);
}

} // namespace
} // namespace thudwick
