// Reading a page's call: what is refused member by member, what fails the whole text, and the
// member texts that go on unchanged.

#include "common/bounded_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace thudwick {
namespace {

using nlohmann::json;

std::string nest(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CallArguments, RefusesTooDeepMembersOneByOne) {
  struct Case {
    std::string text;
    bool ok;
    json readable; // the members that remain
    std::map<std::string, std::string, std::less<>> refused;
  };
  const Case cases[] = {
      {R"({"a":[1,{"b":null}],"c":"x"})", true, json::parse(R"({"a":[1,{"b":null}],"c":"x"})"), {}},
      {"{}", true, json::object(), {}},
      // A number beyond even a double's range is JSON all the same: the infinity of its sign.
      {R"({"value":1e400})", true, json{{"value", kInf}}, {}},
      {R"({"a":1,"value":[-1e400],"b":"1e400"})",
       true,
       json{{"a", 1}, {"value", json::array({-kInf})}, {"b", "1e400"}},
       {}},
      {R"({"x":1e400,"y":2e400,"z":3})", true, json{{"x", kInf}, {"y", kInf}, {"z", 3}}, {}},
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

TEST(CallArguments, NumbersBeyondADoubleAreInfinitiesOfTheirSign) {
  struct Case {
    const char* number;
    double value;
  };
  const Case cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1E+400", kInf},
      {"1e999999", kInf},
      {"-1e999999999999999999999999", -kInf},
      {"0.0000000001e319", kInf},
      {"12.5e307", 1.25e308},
      {"18e307", kInf},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()}, // rounds down to it
      {"1.7976931348623159e308", kInf},
      {"1e308", 1e308},
      {"1e39", 1e39},
      {"-1e39", -1e39},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e999999", 0.0},
      {"0.000e400", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = std::string(R"({"a":[)") + c.number + R"(],"b":)" + c.number + "}";
    const CallArguments args = read_call_arguments(text);
    ASSERT_TRUE(args.ok);
    const double in_array = args.object.at("a").at(0).get<double>();
    const double member = args.object.at("b").get<double>();
    EXPECT_EQ(in_array, c.value);
    EXPECT_EQ(member, c.value);
    EXPECT_EQ(std::signbit(member), std::signbit(c.value));
    EXPECT_TRUE(is_bounded_json(text));
  }
  // Digits alone, more than any double holds, and many such numbers in one text: one reading.
  const std::string digits = "1" + std::string(400, '0');
  std::string text = R"({"d":)" + digits + R"(,"n":-)" + digits + R"(,"list":[)";
  for (int i = 0; i < 10000; ++i)
    text += "1e400,";
  text += R"(1],"s":"1e400 \" 2e400"})";
  const CallArguments args = read_call_arguments(text);
  ASSERT_TRUE(args.ok);
  EXPECT_EQ(args.object.at("d"), kInf);
  EXPECT_EQ(args.object.at("n"), -kInf);
  ASSERT_EQ(args.object.at("list").size(), 10001U);
  EXPECT_EQ(args.object.at("list").at(9999), kInf);
  EXPECT_EQ(args.object.at("list").at(10000), 1);
  EXPECT_EQ(args.object.at("s"), "1e400 \" 2e400") << "strings are left alone";
  // What is no JSON stays none.
  for (const char* bad : {R"({"a":01e400})", R"({"a":1e400.5})", R"({"a":-})", R"({"a":1e400 2})",
                          R"({"a":.1e400})", R"({"a":1e})"}) {
    EXPECT_FALSE(read_call_arguments(bad).ok) << bad;
    EXPECT_FALSE(is_bounded_json(bad)) << bad;
  }
}

TEST(CallArguments, KeepsTheTextsOfNumbersThatRoundOtherwiseFromTheirDigits) {
  // Just above the midpoint of 0.25 and the next float up: its double is the midpoint, which
  // rounds to 0.25, while the digits round up.
  const std::string near = "0.25000001490116119384765625000001";
  struct Case {
    std::string text;
    JsonNumberTexts texts;
  };
  const Case cases[] = {
      {R"({"value":)" + near + "}", {{"/value", near}}},
      {R"({"newSettings":{"volume":)" + near + R"(,"sensitivity":0.3}})",
       {{"/newSettings/volume", near}}},
      {R"({"newSettings":[)" + near + "]}", {{"/newSettings/0", near}}},
      {R"({"a":[0.5,[1,{"x":2},)" + near + "]]}", {{"/a/1/2", near}}},
      {R"({"a/b":{"~":)" + near + "}}", {{"/a~1b/~0", near}}},
      // Numbers that round alike either way leave no text, nor do integers.
      {R"({"value":0.3,"list":[1.5,2e-3,1e400,7]})", {}},
      // A place taken again drops the earlier number's text.
      {R"({"value":)" + near + R"(,"value":0.5})", {}},
      {R"({"s":{"v":)" + near + R"(},"s":{"v":0.25}})", {}},
      {R"({"s":{"v":0.25},"s":{"v":)" + near + "}}", {{"/s/v", near}}},
      // A member refused for its depth keeps nothing.
      {R"({"p":[)" + near + "," + nest(200) + "]}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CallArguments args = read_call_arguments(c.text);
    ASSERT_TRUE(args.ok);
    EXPECT_EQ(args.number_texts, c.texts);
  }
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
  EXPECT_TRUE(is_bounded_json("[-1e400]"));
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
