/*
 * Checks three parts of the shell layer: a registry that holds one shared object per type, a
 * command call that settles on its first reply, and the text of each command rejection. The
 * registry hands back the very object it was given, looked up by type, and refuses a second one of
 * the same type. A call's reply records whether it succeeded and holds its value as JSON text, and
 * any later reply is ignored.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <string>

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
  // The second First is refused and the first one stays.
  EXPECT_FALSE(registry.manage(std::make_shared<First>(First{2})));
  EXPECT_EQ(registry.try_state<First>(), first);
  EXPECT_EQ(registry.try_state<Second>(), nullptr);
}

TEST(CommandCall, SettlesOnceWithTheFirstReply) {
  CommandCall resolved("get_settings", CallArguments::empty());
  resolved.resolve(nlohmann::json(3));
  resolved.reject("late");
  ASSERT_TRUE(resolved.reply());
  EXPECT_TRUE(resolved.reply()->ok);
  // The reply value is serialized JSON text, so the integer 3 reads "3".
  EXPECT_EQ(resolved.reply()->json, "3");

  CommandCall rejected("create_bundle", CallArguments::empty());
  rejected.reject("no");
  rejected.resolve(nullptr);
  ASSERT_TRUE(rejected.reply());
  EXPECT_FALSE(rejected.reply()->ok);
  // A rejection message is stored as a JSON string, quotes included.
  EXPECT_EQ(rejected.reply()->json, "\"no\"");
}

TEST(ShellText, EachRejectionNamesTheCommandAndTheKey) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {shell_text::command_not_found("Get_settings"), "command Get_settings not found"},
      {shell_text::missing_state("get_settings", "state", "AppState"),
       "command get_settings: no shared state AppState is registered for parameter `state`"},
      {shell_text::missing_key("create_bundle", "name"),
       "command create_bundle: missing required key name"},
      {shell_text::invalid_args("set_cooldown", "value", "not an unsigned integer"),
       "command set_cooldown: invalid value for key value: not an unsigned integer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, c.expected);
}

} // namespace
} // namespace thudwick
