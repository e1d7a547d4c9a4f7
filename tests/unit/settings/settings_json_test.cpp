/*
 * Tests the two JSON forms of the settings record and the two readers. The forms are the compact
 * text from serialize_settings and the pretty file text from settings_pretty_text; the readers are
 * parse_settings_json on text and deserialize_settings_value on an nlohmann::json value. Fixed
 * strings pin the exact output for the default record, for float formatting and for string
 * quoting, and round trips check that both forms read back equal. A table pins which texts load
 * and the exact error wording; every text error ends with a line and column. The value reader is
 * held to the text reader's nesting limit, and when given the number texts that
 * read_call_arguments collects, it rounds floats as the text reader does.
 */
#include "settings/settings_json.h"

#include "common/bounded_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <string>

namespace thudwick {
namespace {

// The compact form has no spaces, a fixed field order, and one rule per port kind in kind order.
constexpr const char* kDefaultCompact =
    R"({"sensitivity":0.075,"cooldownMs":750,"volume":0.8,"enabled":false,"detectionMode":"accelerometer","soundMode":"sexy","customSoundPath":null,"bundle":"default","portRules":[{"kind":"charging","bundle":"default","onConnect":false,"onDisconnect":false},{"kind":"usbStorage","bundle":"default","onConnect":false,"onDisconnect":false},{"kind":"externalDisplay","bundle":"default","onConnect":false,"onDisconnect":false},{"kind":"ethernet","bundle":"default","onConnect":false,"onDisconnect":false},{"kind":"thunderboltDock","bundle":"default","onConnect":false,"onDisconnect":false}],"hideSupportPrompt":false})";

// Builds the expected pretty file: two-space indentation, a space after each colon, every rule
// object spread over its own lines, and no final line feed.
std::string default_file() {
  std::string text = "{\n"
                     "  \"sensitivity\": 0.075,\n"
                     "  \"cooldownMs\": 750,\n"
                     "  \"volume\": 0.8,\n"
                     "  \"enabled\": false,\n"
                     "  \"detectionMode\": \"accelerometer\",\n"
                     "  \"soundMode\": \"sexy\",\n"
                     "  \"customSoundPath\": null,\n"
                     "  \"bundle\": \"default\",\n"
                     "  \"portRules\": [\n";
  const char* kinds[] = {"charging", "usbStorage", "externalDisplay", "ethernet",
                         "thunderboltDock"};
  for (int i = 0; i < 5; ++i) {
    text += "    {\n"
            "      \"kind\": \"" +
            std::string(kinds[i]) +
            "\",\n"
            "      \"bundle\": \"default\",\n"
            "      \"onConnect\": false,\n"
            "      \"onDisconnect\": false\n"
            "    }";
    // Only the last of the five rules goes without a comma.
    text += i < 4 ? ",\n" : "\n";
  }
  text += "  ],\n"
          "  \"hideSupportPrompt\": false\n"
          "}";
  return text;
}

TEST(SettingsForms, DefaultRecordCompactAndPretty) {
  EXPECT_EQ(serialize_settings(Settings::defaults()), kDefaultCompact);
  const std::string file = settings_pretty_text(Settings::defaults());
  EXPECT_EQ(file, default_file());
  // Ten line feeds come before the rules, six per rule make thirty, and two follow, for 42.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 42) << "43 lines, no final line feed";
}

TEST(SettingsForms, CustomModeAndEmptyRulesInBothForms) {
  Settings s = Settings::defaults();
  // The single backslash in C:\S must appear doubled in both forms, and the custom sound mode is
  // written as an object with one "custom" key, next to the separate customSoundPath field.
  s.soundMode = SoundMode::custom("C:\\S");
  s.customSoundPath = "C:\\S";
  s.portRules.clear();
  const std::string compact = serialize_settings(s);
  EXPECT_NE(compact.find(R"("soundMode":{"custom":"C:\\S"},"customSoundPath":"C:\\S")"),
            std::string::npos)
      << compact;
  // An empty rule list is written as [] in both forms, with no line break inside it in the pretty
  // form.
  EXPECT_NE(compact.find(R"("portRules":[],)"), std::string::npos);
  const std::string pretty = settings_pretty_text(s);
  EXPECT_NE(pretty.find("  \"soundMode\": {\n    \"custom\": \"C:\\\\S\"\n  },\n"),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("  \"portRules\": [],\n"), std::string::npos);
}

TEST(SettingsForms, FloatRules) {
  // Digits are the shortest that give the same float back, so 0.075F prints as 0.075. Whole values
  // keep ".0", plain notation runs from 0.000001 up to 1e12, and beyond that scientific notation
  // with "e+" or a bare minus. Infinities and NaN become null, which the reader then refuses for
  // an f32 field.
  const std::pair<float, const char*> cases[] = {{0.075F, "0.075"},
                                                 {0.8F, "0.8"},
                                                 {0.01F, "0.01"},
                                                 {0.5F, "0.5"},
                                                 {1.0F, "1.0"},
                                                 {0.0F, "0.0"},
                                                 {-0.0F, "-0.0"},
                                                 {1e-7F, "1e-7"},
                                                 {0.0786F, "0.0786"},
                                                 {12.5F, "12.5"},
                                                 {750.0F, "750.0"},
                                                 {0.000001F, "0.000001"},
                                                 {1.5e13F, "1.5e+13"},
                                                 {1e12F, "1000000000000.0"},
                                                 {-2.25F, "-2.25"},
                                                 {3.4028235e38F, "3.4028235e+38"},
                                                 {1e-45F, "1e-45"},
                                                 {std::numeric_limits<float>::infinity(), "null"},
                                                 {std::numeric_limits<float>::quiet_NaN(), "null"}};
  for (auto [value, text] : cases)
    EXPECT_EQ(format_f32(value), text) << value;
}

TEST(SettingsForms, StringEscaping) {
  // Quote and backslash are escaped; the slash is not.
  EXPECT_EQ(quote_json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(quote_json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(quote_json_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  // Non-ASCII UTF-8 text is written unescaped.
  EXPECT_EQ(quote_json_string("Ünï ✓"), "\"Ünï ✓\"");
}

TEST(SettingsForms, WrittenRecordReadsBackEqual) {
  Settings s = Settings::defaults();
  s.sensitivity = 0.0786F;
  s.cooldownMs = 200;
  s.volume = 1e-7F;
  s.enabled = true;
  s.detectionMode = DetectionMode::microphone;
  // Each changed field is chosen to test the writer: quotes and a newline to escape, backslashes,
  // a control byte, an empty bundle and a float as small as 1e-7.
  s.soundMode = SoundMode::custom("/home/u/My \"Sounds\"\n");
  s.customSoundPath = "\\\\server\\share";
  s.bundle = "x\x02y";
  s.portRules = {{PortKind::thunderboltDock, "", true, false},
                 {PortKind::charging, "z", false, true}};
  s.hideSupportPrompt = true;
  for (const std::string& text : {serialize_settings(s), settings_pretty_text(s)}) {
    auto back = parse_settings_json(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), s);
  }
  // The value reader must give the same record from the parsed compact text.
  auto value = deserialize_settings_value(nlohmann::json::parse(serialize_settings(s)));
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), s);
}

/// A file's content and what loading it gives: a change from the defaults, or an error that
/// contains the given text.
struct ReadCase {
  const char* text;
  std::function<void(Settings&)> expect_change; // null: the read must fail
  // An empty error_part matches any error, since find of an empty string returns 0.
  const char* error_part = "";
};

TEST(SettingsTextReader, Table) {
  // The table pins these rules. A known field given twice is refused, while an unknown one like
  // "extra" is ignored even when repeated. An array maps onto the fields in order and may be
  // shorter than the record but not longer. cooldownMs takes only integer tokens from 0 to 2^64-1,
  // so 2^64 reads as a floating point number and is refused.
  const ReadCase cases[] = {
      {R"({"volume": 0.3})", [](Settings& s) { s.volume = 0.3F; }},
      {R"({"volume": 0.3, "volume": 0.4})", nullptr, "duplicate field `volume`"},
      {R"({"sensitivity": 0.2, "extra": [1, {"a": null}]})",
       [](Settings& s) { s.sensitivity = 0.2F; }},
      {R"({"extra": 1, "extra": 2})", [](Settings&) {}},
      {"[0.2, 300]",
       [](Settings& s) {
         // A two-element array sets the first two fields and leaves the rest at their defaults.
         s.sensitivity = 0.2F;
         s.cooldownMs = 300;
       }},
      {R"([0.2, 300, 0.5, true, "microphone", "sexy", null, "default", [], false, 1])", nullptr,
       "trailing characters"},
      {"[]", [](Settings&) {}},
      {"{}", [](Settings&) {}},
      {R"({"cooldownMs": 750.0})", nullptr, "invalid type: floating point `750.0`, expected u64"},
      {R"({"cooldownMs": 3e2})", nullptr, "expected u64"},
      {R"({"cooldownMs": -1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"cooldownMs": 18446744073709551615})",
       [](Settings& s) { s.cooldownMs = 18446744073709551615ULL; }},
      {R"({"cooldownMs": 18446744073709551616})", nullptr, "invalid type: floating point"},
      {R"({"cooldownMs": "750"})", nullptr, "invalid type: string \"750\", expected u64"},
      {R"({"sensitivity": 2})", [](Settings& s) { s.sensitivity = 2.0F; }},
      // Beyond the float range an infinity of the sign, however far beyond, even beyond a
      // double's range; normalisation maps it later.
      {R"({"sensitivity": 1e39})",
       [](Settings& s) { s.sensitivity = std::numeric_limits<float>::infinity(); }},
      {R"({"sensitivity": -1e39})",
       [](Settings& s) { s.sensitivity = -std::numeric_limits<float>::infinity(); }},
      {R"({"sensitivity": -1e999})",
       [](Settings& s) { s.sensitivity = -std::numeric_limits<float>::infinity(); }},
      {R"({"volume": 1e400, "sensitivity": -1e400})",
       [](Settings& s) {
         s.volume = std::numeric_limits<float>::infinity();
         s.sensitivity = -std::numeric_limits<float>::infinity();
       }},
      {R"([1e999999, 300, -1E+999999])",
       [](Settings& s) {
         // The array form also takes a capital E and an explicit plus in the exponent.
         s.sensitivity = std::numeric_limits<float>::infinity();
         s.cooldownMs = 300;
         s.volume = -std::numeric_limits<float>::infinity();
       }},
      {R"({"volume": 1e-400})", [](Settings& s) { s.volume = 0.0F; }},
      {R"({"extra": [1e400, -2e999999, {"x": 1e400}], "volume": 0.3})",
       [](Settings& s) { s.volume = 0.3F; }},
      {R"({"cooldownMs": 1e400})", nullptr, "invalid type: floating point `inf`, expected u64"},
      {R"({"enabled": -1e400})", nullptr,
       "invalid type: floating point `-inf`, expected a boolean"},
      // Rounded once, from the digits: through a double the midpoint of two floats, then 0.25.
      {R"({"volume": 0.25000001490116119384765625000001})",
       [](Settings& s) { s.volume = 0.25000003F; }},
      {R"({"sensitivity": null})", nullptr, "invalid type: null, expected f32"},
      {R"({"enabled": "yes"})", nullptr, "expected a boolean"},
      {R"({"enabled": 1})", nullptr, "invalid type: integer `1`, expected a boolean"},
      {R"({"customSoundPath": 5})", nullptr, "expected a string"},
      {R"({"customSoundPath": "D:\\S"})", [](Settings& s) { s.customSoundPath = "D:\\S"; }},
      {R"({"bundle": null})", nullptr, "invalid type: null, expected a string"},
      {R"({"detectionMode": "Microphone"})", nullptr,
       "unknown variant `Microphone`, expected `microphone` or `accelerometer`"},
      {R"({"detectionMode": {"microphone": null}})",
       [](Settings& s) { s.detectionMode = DetectionMode::microphone; }},
      {R"({"detectionMode": {"microphone": 1}})", nullptr, "expected unit"},
      {R"({"detectionMode": 1})", nullptr, "expected value"},
      {R"({"detectionMode": {}})", nullptr, "expected value"},
      {R"({"soundMode": "custom"})", nullptr,
       "invalid type: unit variant, expected newtype variant"},
      {R"({"soundMode": {"custom": "C:\\S"}})",
       [](Settings& s) { s.soundMode = SoundMode::custom("C:\\S"); }},
      {R"({"soundMode": {"custom": null}})", nullptr, "invalid type: null, expected a string"},
      {R"({"soundMode": "halo"})",
       [](Settings& s) { s.soundMode = SoundMode::of(SoundMode::Kind::halo); }},
      {R"({"soundMode": "Halo"})", nullptr,
       "expected one of `sexy`, `halo`, `pain`, `comboHit`, `evilLaugh`, `fart`, `shuffle`, "
       "`custom`"},
      {R"({"portRules": {}})", nullptr, "invalid type: map, expected a sequence"},
      {R"({"portRules": [{"kind": "ethernet", "bundle": "x", "onConnect": true}]})", nullptr,
       "missing field `onDisconnect`"},
      {R"({"portRules": [{"bundle": "x"}]})", nullptr, "missing field `kind`"},
      {R"({"portRules": [{"kind": "ethernet", "bundle": "x", "onConnect": true, "onDisconnect": false, "more": 1}]})",
       [](Settings& s) {
         // An unknown key inside a rule is ignored, as at the top level.
         s.portRules = {{PortKind::ethernet, "x", true, false}};
       }},
      {R"({"portRules": [{"kind": "ethernet", "kind": "charging", "bundle": "x", "onConnect": true, "onDisconnect": false}]})",
       nullptr, "duplicate field `kind`"},
      {R"({"portRules": [{"kind": "usb", "bundle": "", "onConnect": true, "onDisconnect": false}]})",
       nullptr,
       "unknown variant `usb`, expected one of `charging`, `usbStorage`, `externalDisplay`, "
       "`ethernet`, `thunderboltDock`"},
      {R"({"portRules": [["charging", "b", true, false], ["charging", "c", false, true]]})",
       [](Settings& s) {
         // Rules may be four-element arrays in field order; two rules of one kind both load, since
         // the reader does not apply normalize_port_rules.
         s.portRules = {{PortKind::charging, "b", true, false},
                        {PortKind::charging, "c", false, true}};
       }},
      {R"({"portRules": [["charging", "b", true]]})", nullptr,
       "invalid length 3, expected struct PortRule with 4 elements"},
      {R"({"portRules": [["charging", "b", true, false, 1]]})", nullptr, "trailing characters"},
      {R"({"portRules": [7]})", nullptr, "invalid type: integer `7`, expected struct PortRule"},
      {"7", nullptr, "invalid type: integer `7`, expected struct Settings"},
      {"\"x\"", nullptr, "expected struct Settings"},
      {"\xEF\xBB\xBF{}", nullptr, ""},
      {"{} x", nullptr, ""},
      {"{}  \t\r\n", [](Settings&) {}},
      {"{", nullptr, ""},
      {"", nullptr, ""},
      {R"({"volume": 0.3,})", nullptr, ""},
  };
  // Passing cases compare against the defaults with expect_change applied; failing ones must
  // contain error_part and a position.
  for (const auto& c : cases) {
    auto result = parse_settings_json(c.text);
    if (c.expect_change) {
      ASSERT_TRUE(result.ok()) << c.text << " -> " << result.error();
      Settings expected = Settings::defaults();
      c.expect_change(expected);
      EXPECT_EQ(result.value(), expected) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_NE(result.error().find(c.error_part), std::string::npos)
          << c.text << " -> " << result.error();
      EXPECT_NE(result.error().find(" at line "), std::string::npos)
          << "the text form tells where: " << result.error();
    }
  }
}

TEST(SettingsTextReader, ErrorsTellTheLine) {
  auto result = parse_settings_json("{\n  \"volume\": 0.3,\n  \"enabled\": 3\n}");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("at line 3 column"), std::string::npos)
      << "[" << result.error() << "]";
}

TEST(SettingsTextReader, ANumberBeyondADoubleMovesNoErrorPosition) {
  // The same texts with a number a double holds, of the same length, give the same positions.
  const std::pair<const char*, const char*> pairs[] = {
      {"{\n  \"volume\": 1e400, \"enabled\": 3\n}", "{\n  \"volume\": 1e300, \"enabled\": 3\n}"},
      {"[-1e999999, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "[-1.000000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"},
      {"{\"cooldownMs\":\n 1e400}", "{\"cooldownMs\":\n 1e300}"},
  };
  for (const auto& [beyond, within] : pairs) {
    const auto a = parse_settings_json(beyond);
    const auto b = parse_settings_json(within);
    ASSERT_FALSE(a.ok()) << beyond;
    ASSERT_FALSE(b.ok()) << within;
    // The position is cut from the last " at line " so that only the place is compared, not the
    // differing message text.
    const std::string a_place = a.error().substr(a.error().rfind(" at line "));
    EXPECT_EQ(a_place, b.error().substr(b.error().rfind(" at line "))) << a.error();
  }
}

TEST(SettingsTextReader, NestingLimit) {
  // Builds an object whose "extra" value is depth - 1 nested arrays, so the text is depth levels
  // deep counting the outer object; 128 levels load and 129 do not.
  auto nested = [](int depth) {
    return std::string(R"({"extra":)") + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_TRUE(parse_settings_json(nested(128)).ok());
  auto deep = parse_settings_json(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
  // Far beyond the limit must not exhaust the stack either.
  EXPECT_FALSE(parse_settings_json(std::string(100000, '[')).ok());
}

TEST(SettingsTextReader, ANulByteIsNeverTheEndOfTheText) {
  using namespace std::string_literals;
  // The s suffix keeps each embedded NUL in the std::string; a plain char pointer would end the
  // text at the first NUL.
  for (const std::string& text : {"{\"volume\": 0.3}\0"s, "{\"bundle\":\"kept\"}\0not json"s,
                                  "{}\r\n\0"s, "{\"volume\": 0.3\0}"s}) {
    auto result = parse_settings_json(text);
    EXPECT_FALSE(result.ok()) << text;
    EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
  }
}

TEST(SettingsValueReader, RefusesWhatTheTextReaderRefusesForNesting) {
  auto nested = [](std::size_t depth) {
    return std::string(R"({"extra":)") + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
  };
  for (std::size_t depth : {std::size_t{128}, std::size_t{129}, std::size_t{20000}}) {
    SCOPED_TRACE(depth);
    const std::string text = nested(depth);
    auto from_text = parse_settings_json(text);
    // The value is parsed by nlohmann::json without a depth limit, so any refusal here comes from
    // deserialize_settings_value.
    auto from_value = deserialize_settings_value(nlohmann::json::parse(text));
    EXPECT_EQ(from_value.ok(), from_text.ok());
    EXPECT_EQ(from_value.ok(), depth <= 128);
    if (!from_value.ok()) {
      EXPECT_EQ(from_value.error(), "recursion limit exceeded");
      EXPECT_EQ(from_text.error().rfind("recursion limit exceeded at line 1 column ", 0), 0U)
          << from_text.error();
    }
  }
}

TEST(SettingsValueReader, NumbersBeyondSinglePrecisionBecomeInfinities) {
  // 1e300 fits a double but not a float, so each becomes an infinity of its sign.
  auto result = deserialize_settings_value({{"sensitivity", 1e300}, {"volume", -1e300}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().sensitivity, std::numeric_limits<float>::infinity());
  EXPECT_EQ(result.value().volume, -std::numeric_limits<float>::infinity());
}

TEST(SettingsValueReader, RoundsFloatsFromTheNumberTextsItIsGiven) {
  // Each just above the midpoint of two floats, which is the double of each text.
  const std::string above_quarter = "0.25000001490116119384765625000001";
  const std::string above_three_tenths = "0.300000026822090148925781250000001";
  const std::string record =
      R"({"volume":)" + above_quarter + R"(,"sensitivity":)" + above_three_tenths + "}";
  // read_call_arguments keeps, beside the parsed object, the source digits of each number under
  // its JSON pointer; passing "/newSettings" lets the value reader find the digits of its own
  // fields.
  const CallArguments args = read_call_arguments(R"({"newSettings":)" + record + "}");
  ASSERT_TRUE(args.ok);
  const nlohmann::json& value = args.object.at("newSettings");
  auto with_texts = deserialize_settings_value(value, args.number_texts, "/newSettings");
  ASSERT_TRUE(with_texts.ok()) << with_texts.error();
  EXPECT_EQ(with_texts.value().volume, 0.25000003F);
  EXPECT_EQ(with_texts.value().sensitivity, 0.30000004F);
  // As the text reader reads the same record.
  auto from_text = parse_settings_json(record);
  ASSERT_TRUE(from_text.ok());
  EXPECT_EQ(with_texts.value(), from_text.value());
  // Texts under another pointer are not this value's.
  auto elsewhere = deserialize_settings_value(value, args.number_texts, "/other");
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ(elsewhere.value().volume, 0.25F);
}

TEST(SettingsValueReader, TextsHaveNoPositionAndValueFormRules) {
  struct Case {
    nlohmann::json value;
    const char* error; // empty: must succeed
  };
  // Value-form errors carry no position and have their own wording: an array that is too long
  // gives "invalid length" instead of "trailing characters", and a wrong detectionMode type gives
  // "expected string or map" instead of "expected value".
  const Case cases[] = {
      {{{"enabled", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {nlohmann::json::array({0.2, 300, 0.5, true, "microphone", "sexy", nullptr, "default",
                              nlohmann::json::array(), false, 1}),
       "invalid length 11, expected fewer elements in array"},
      {{{"portRules", {nlohmann::json::array({"charging", "b", true, false, 1})}}},
       "invalid length 5, expected fewer elements in array"},
      {{{"detectionMode", 1}}, "invalid type: integer `1`, expected string or map"},
      {{{"detectionMode", nlohmann::json::object()}},
       "invalid value: map, expected map with a single key"},
      {{{"cooldownMs", 300.0}}, "invalid type: floating point `300.0`, expected u64"},
      {{{"cooldownMs", -5}}, "invalid value: integer `-5`, expected u64"},
      {nlohmann::json(true), "invalid type: boolean `true`, expected struct Settings"},
      {{{"volume", 0.25}, {"sensitivity", 2}}, ""},
  };
  for (const auto& c : cases) {
    auto result = deserialize_settings_value(c.value);
    if (*c.error == '\0') {
      EXPECT_TRUE(result.ok()) << c.value.dump() << " -> " << result.error();
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.value.dump();
    // Compared whole, so the exact wording of each value-form error is pinned.
    EXPECT_EQ(result.error(), c.error) << c.value.dump();
  }
}

} // namespace
} // namespace thudwick
