// Reading a page's call: what is refused member by member, what fails the whole text, and the
// member texts that go on unchanged.

#include "common/bounded_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace thudwick {
namespace {

using nlohmann::json;

std::string nest(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CallArguments, RefusesTooDeepOrOutOfRangeMembersOneByOne) {
  struct Case {
    std::string text;
    bool ok;
    json readable; // the members that remain
    std::map<std::string, std::string, std::less<>> refused;
  };
  const Case cases[] = {
      {R"({"a":[1,{"b":null}],"c":"x"})", true, json::parse(R"({"a":[1,{"b":null}],"c":"x"})"), {}},
      {"{}", true, json::object(), {}},
      {R"({"value":1e400})", true, json::object(), {{"value", "number out of range"}}},
      {R"({"a":1,"value":[-1e400],"b":"1e400"})",
       true,
       json::parse(R"({"a":1,"b":"1e400"})"),
       {{"value", "number out of range"}}},
      {R"({"x":1e400,"y":2e400,"z":3})",
       true,
       json::parse(R"({"z":3})"),
       {{"x", "number out of range"}, {"y", "number out of range"}}},
      // Each member's value may nest as deep as the limit, on top of the arguments object.
      {R"({"p":)" + nest(128) + "}", true, json{{"p", json::parse(nest(128))}}, {}},
      {R"({"p":)" + nest(129) + R"(,"q":true})",
       true,
       json{{"q", true}},
       {{"p", "recursion limit exceeded"}}},
      {R"({"p":)" + nest(100000) + R"(,"q":[{}]})",
       true,
       json::parse(R"({"q":[{}]})"),
       {{"p", "recursion limit exceeded"}}},
      {R"({"p":)" + std::string(100000, '{') + "}", false, json::object(), {}},
      // Not an object at all, or not JSON: the whole text fails.
      {"[1]", false, json::object(), {}},
      {nest(100000), false, json::object(), {}},
      {"1e400", false, json::object(), {}},
      {"null", false, json::object(), {}},
      {"", false, json::object(), {}},
      {R"({"a":1} x)", false, json::object(), {}},
      {std::string(R"({"a":1})") + '\0', false, json::object(), {}},
      {std::string(R"({"a":")") + '\0' + R"("})", false, json::object(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const CallArguments args = read_call_arguments(c.text);
    EXPECT_EQ(args.ok, c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(args.object, c.readable);
    EXPECT_EQ(args.refused, c.refused);
  }
}

TEST(CallArguments, TooManyNumbersOutOfRangeFailTheWholeText) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i)
    text += "\"k" + std::to_string(i) + "\":1e400,";
  text += "\"last\":1}";
  EXPECT_FALSE(read_call_arguments(text).ok);
}

TEST(BoundedJson, AcceptsOneValueUpToTheDepth) {
  EXPECT_TRUE(is_bounded_json(R"({"a":[1,2,{"b":"c"}]})"));
  EXPECT_TRUE(is_bounded_json(nest(128)));
  EXPECT_FALSE(is_bounded_json(nest(129)));
  EXPECT_FALSE(is_bounded_json(nest(100000)));
  EXPECT_TRUE(is_bounded_json(nest(3), 3));
  EXPECT_FALSE(is_bounded_json(nest(4), 3));
  EXPECT_FALSE(is_bounded_json("1 2"));
  EXPECT_FALSE(is_bounded_json(std::string("1") + '\0'));
  EXPECT_FALSE(is_bounded_json(""));
}

TEST(MemberText, GivesTheMemberAsWrittenWithoutSpaces) {
  struct Case {
    const char* object;
    const char* key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"event":"e","payload":{"z":1,"a":0.00005,"m":[1.50,2e3]}})", "payload",
       R"({"z":1,"a":0.00005,"m":[1.50,2e3]})"},
      {R"( { "payload" : { "b" : "two words" , "a" : [ 1 , "]}\"" ] } } )", "payload",
       R"({"b":"two words","a":[1,"]}\""]})"},
      {R"({"payload":null})", "payload", "null"},
      {R"({"payload":-0.0,"other":1})", "payload", "-0.0"},
      {R"({"payload":"x"})", "event", std::nullopt},
      {R"({"payload":1,"payload":2})", "payload", "2"},
      {R"({"pay\u006coad":[true]})", "payload", "[true]"},
      {R"({"payloadx":1})", "payload", std::nullopt},
      {R"([1,2])", "payload", std::nullopt},
      {R"({"payload":)", "payload", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(member_text(c.object, c.key), c.text);
  }
  // Deep nesting is walked without recursion.
  const std::string deep = nest(100000);
  EXPECT_EQ(member_text(R"({"p":)" + deep + "}", "p"), deep);
}

} // namespace
} // namespace thudwick
