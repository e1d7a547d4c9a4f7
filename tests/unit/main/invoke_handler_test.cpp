// The dispatcher: which names it takes, how it reads each kind of argument, what it answers
// when the state or an argument is missing, and that a rejected call changes nothing.

#include "command_fixture.h"

#include "main/invoke_handler.h"
#include "settings/settings_json.h"
#include "support/call_args.h"
#include "support/command_names.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using nlohmann::json;
using test::CommandHarness;

/// Nothing of the state moved: the record, the file, the queues and the events.
void expect_untouched(CommandHarness& h, const Settings& before) {
  // The record is compared whole. A null settings_file means settings.json does not exist, so even
  // a write of unchanged values counts as a change.
  EXPECT_EQ(h.settings(), before);
  EXPECT_TRUE(h.settings_file().is_null()) << "settings.json was written";
  EXPECT_TRUE(h.take_detector_messages().empty());
  // log_after_sync waits for every message already posted, so a sound command still in the queue
  // is caught here. scripted_sound is non-null because each harness here is built without a sound
  // manager.
  EXPECT_TRUE(h.scripted_sound->log_after_sync().empty());
  EXPECT_TRUE(h.app.events().empty());
}

// Each name differs from a real command only by case, spacing, separator style or a trailing
// newline, or is empty or unknown. The dispatcher must answer nullopt, not an error reply, and
// change nothing; a fresh harness per name keeps one case from leaking into the next.
TEST(InvokeHandler, NamesMatchOnlyExactly) {
  for (const char* name : {"Get_settings", "GET_SETTINGS", "get_settings ", " get_settings",
                           "getSettings", "toggle-enabled", "", "get_settings\n", "quit"}) {
    SCOPED_TRACE(name);
    CommandHarness h;
    const Settings before = h.settings();
    EXPECT_EQ(invoke_handler(name, test::call_args(), h.state.get(), h.app), std::nullopt);
    expect_untouched(h, before);
  }
}

TEST(InvokeHandler, WithoutTheStateTheProbesAnswerAsTheyDoWithItAndTheRestRefuse) {
  std::vector<std::string> answered;
  CommandHarness h;
  // Every command is called with no state and no arguments. A refusal must be the missing-state
  // text naming the parameter "state" and the type "AppState", never a missing-key text.
  for (const std::string_view name : test::kCommandNames) {
    SCOPED_TRACE(name);
    // Missing arguments too: the state is looked up before any argument is read.
    auto reply = h.invoke_without_state(name);
    ASSERT_TRUE(reply.has_value());
    // Any failing reply counts as a refusal. A command that answers must give exactly the reply it
    // gives when the state is there.
    if (!reply->ok) {
      EXPECT_EQ(*reply, CommandReply::error(shell_text::missing_state(name, "state", "AppState")));
      continue;
    }
    answered.emplace_back(name);
    // A fresh harness for each answering name, so the comparison with state sees no effect of
    // earlier calls.
    CommandHarness with_state;
    EXPECT_EQ(*reply, with_state.invoke(name)) << "the state changed the answer";
  }
  // The page can learn what the machine offers before any state is there; nothing else runs.
  EXPECT_EQ(answered,
            (std::vector<std::string>{"get_detector_capabilities", "get_port_capabilities",
                                      "get_runtime_diagnostics"}));
  // The refusals reached neither the event sink nor the detector queue of h.
  EXPECT_TRUE(h.app.events().empty());
  EXPECT_TRUE(h.take_detector_messages().empty());
}

// A case with rejection set expects that error text and an untouched state. A case without one
// expects a null reply, a record that satisfies stored, and exactly one event.
struct ArgumentCase {
  const char* command;
  std::string args; // JSON text, read the way the shell reads a page's arguments
  std::optional<std::string> rejection;
  std::function<bool(const Settings&)> stored = nullptr; // for accepted calls
};

std::string invalid(const char* command, const char* key, const std::string& reason) {
  return shell_text::invalid_args(command, key, reason);
}

/// A settings record nested `depth` levels deep, counting the record itself.
std::string nested_record(std::size_t depth) {
  // Depth 3 gives {"extra":[[]]}: the record is level one and each of the depth - 1 nested arrays
  // adds a level. depth must be at least 1.
  return R"({"extra":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(InvokeHandler, ReadsEachArgumentKindAndRejectsBeforeTheBodyRuns) {
  // Points to note in this table. The largest u64 is read and stored as 2000, while one above it
  // is read as a float and refused. 3e2 and 300.0 are refused as floats though whole. An f32 is
  // the nearest float to its written digits, with an exact tie going to the even one. Nesting of
  // 128 levels is accepted and 129 refused. An array newSettings fills fields in the record's
  // order, sensitivity first. In save_settings an infinite positive sensitivity ends as 0.075,
  // where set_sensitivity clamps it to 0.5.
  const ArgumentCase cases[] = {
      // Unsigned integers: written without fraction or exponent, never negative.
      {"set_cooldown", R"({"value": 300})", std::nullopt,
       [](const Settings& s) { return s.cooldownMs == 300; }},
      {"set_cooldown", R"({"value": 18446744073709551615})", std::nullopt,
       [](const Settings& s) { return s.cooldownMs == 2000; }},
      {"set_cooldown", R"({"value": 300.0})",
       invalid("set_cooldown", "value", "invalid type: floating point `300.0`, expected u64")},
      {"set_cooldown", R"({"value": 3e2})",
       invalid("set_cooldown", "value", "invalid type: floating point `300.0`, expected u64")},
      {"set_cooldown", R"({"value": -5})",
       invalid("set_cooldown", "value", "invalid value: integer `-5`, expected u64")},
      {"set_cooldown", R"({"value": 18446744073709551616})",
       invalid("set_cooldown", "value",
               "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
      {"set_cooldown", R"({"value": "300"})",
       invalid("set_cooldown", "value", R"(invalid type: string "300", expected u64)")},
      {"set_cooldown", R"({"value": null})",
       invalid("set_cooldown", "value", "invalid type: null, expected u64")},
      {"set_cooldown", R"({})", shell_text::missing_key("set_cooldown", "value")},
      {"set_cooldown", R"({"Value": 300})", shell_text::missing_key("set_cooldown", "value")},
      {"set_cooldown", R"([300])", shell_text::arguments_not_object("set_cooldown")},
      {"set_cooldown", R"(null)", shell_text::arguments_not_object("set_cooldown")},
      // 32-bit floats: any number; beyond the float range an infinity, which the clamp meets.
      {"set_volume", R"({"value": 2})", std::nullopt,
       [](const Settings& s) { return s.volume == 1.0F; }},
      {"set_volume", R"({"value": -1})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.0F; }},
      {"set_sensitivity", R"({"value": 0.25})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.25F; }},
      {"set_sensitivity", R"({"value": 0.1})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.1F; }},
      {"set_sensitivity", R"({"value": 1e300})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_sensitivity", R"({"value": -1e300})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.01F; }},
      // The nearest float of the digits as written, not of the double nearest to them: just
      // above the midpoint of 0.3 and the next float up, the double is the midpoint itself.
      {"set_volume", R"({"value": 0.300000026822090148925781250000001})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.30000004F; }},
      {"set_sensitivity", R"({"value": 0.300000026822090148925781250000001})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.30000004F; }},
      {"set_volume", R"({"value": 3.00000026822090148925781250000001e-1})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.30000004F; }},
      {"set_sensitivity", R"({"value": 30000002682209014892578125000000.1e-32})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.30000004F; }},
      {"set_volume", R"({"value": 0.30000002682209015})", std::nullopt, // as a page writes it
       [](const Settings& s) { return s.volume == 0.30000004F; }},
      {"set_volume", R"({"value": 0.30000002682209014892578125})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.3F; }}, // the midpoint: to the even one
      {"set_sensitivity", R"({"value": 0.300000026822090148925781249999999})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.3F; }},
      // A key given twice is its last value, number text and all.
      {"set_volume", R"({"value": 0.300000026822090148925781250000001, "value": 0.25})",
       std::nullopt, [](const Settings& s) { return s.volume == 0.25F; }},
      {"set_volume", R"({"value": 0.300000026822090148925781250000001, "value": 1})", std::nullopt,
       [](const Settings& s) { return s.volume == 1.0F; }},
      {"set_sensitivity", R"({"value": "0.1"})",
       invalid("set_sensitivity", "value", R"(invalid type: string "0.1", expected f32)")},
      {"set_sensitivity", R"({"value": true})",
       invalid("set_sensitivity", "value", "invalid type: boolean `true`, expected f32")},
      {"set_volume", R"({"value": [0.5]})",
       invalid("set_volume", "value", "invalid type: sequence, expected f32")},
      // Text: null is no text; the command's own check comes only after the reading.
      {"set_detection_mode", R"({"mode": null})",
       invalid("set_detection_mode", "mode", "invalid type: null, expected a string")},
      {"set_detection_mode", R"({"mode": {"microphone": null}})",
       invalid("set_detection_mode", "mode", "invalid type: map, expected a string")},
      {"set_detection_mode", R"({"mode": "Microphone"})", "Invalid detection mode: Microphone"},
      {"set_detection_mode", R"({"mode": " microphone"})", "Invalid detection mode:  microphone"},
      {"set_detection_mode", R"({"mode": "microphone"})", std::nullopt,
       [](const Settings& s) { return s.detectionMode == DetectionMode::microphone; }},
      // The fixed-text commands read their arguments first.
      {"create_bundle", R"({})", shell_text::missing_key("create_bundle", "name")},
      {"create_bundle", R"({"name": "mine"})",
       "Custom bundle creation has been replaced by sound packs"},
      {"delete_bundle", R"({"name": 1})",
       invalid("delete_bundle", "name", "invalid type: integer `1`, expected a string")},
      {"delete_bundle", R"({"name": "sexy"})", "Bundled sound packs cannot be deleted"},
      {"rename_bundle", R"({"newName": "b"})", shell_text::missing_key("rename_bundle", "oldName")},
      {"rename_bundle", R"({"oldName": "a"})", shell_text::missing_key("rename_bundle", "newName")},
      // With two bad arguments, the first one listed is the one named.
      {"rename_bundle", R"({"newName": 1})", shell_text::missing_key("rename_bundle", "oldName")},
      {"import_sounds", R"({"paths": "x"})", shell_text::missing_key("import_sounds", "bundle")},
      {"rename_bundle", R"({"oldName": "a", "newName": "b"})",
       "Bundled sound packs cannot be renamed"},
      // A settings record: the record reader's own texts.
      {"save_settings", R"({})", shell_text::missing_key("save_settings", "newSettings")},
      {"save_settings", R"({"new_settings": {}})",
       shell_text::missing_key("save_settings", "newSettings")},
      {"save_settings", R"({"newSettings": {"enabled": "yes"}})",
       invalid("save_settings", "newSettings",
               R"(invalid type: string "yes", expected a boolean)")},
      {"save_settings", R"({"newSettings": 5})",
       invalid("save_settings", "newSettings",
               "invalid type: integer `5`, expected struct Settings")},
      // A record from the page nests as deep as one in the file may, and no deeper; far deeper
      // is refused before any tree of it is built.
      {"save_settings", R"({"newSettings":)" + nested_record(128) + "}", std::nullopt,
       [](const Settings& s) { return s == Settings::defaults(); }},
      {"save_settings", R"({"newSettings":)" + nested_record(129) + "}",
       invalid("save_settings", "newSettings", "recursion limit exceeded")},
      {"save_settings", R"({"newSettings":)" + nested_record(20000) + "}",
       invalid("save_settings", "newSettings", "recursion limit exceeded")},
      // A number beyond even a double's range is the infinity of its sign, as one beyond the
      // float range is: the clamp or the field rules meet it.
      {"set_sensitivity", R"({"value": 1e400})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_sensitivity", R"({"value": -1e400})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.01F; }},
      {"set_sensitivity", R"({"value": 1e39})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_sensitivity", R"({"value": -1e39})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.01F; }},
      {"set_sensitivity", R"({"value": 1e999999})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.5F; }},
      {"set_volume", R"({"value": 1e400})", std::nullopt,
       [](const Settings& s) { return s.volume == 1.0F; }},
      {"set_volume", R"({"other": 1, "value": -1e400})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.0F; }},
      {"set_volume", R"({"value": -1e39})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.0F; }},
      {"set_volume", R"({"value": -1E+999999})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.0F; }},
      {"save_settings", R"({"newSettings": {"volume": 1e400, "sensitivity": -1e400}})",
       std::nullopt, [](const Settings& s) { return s.volume == 1.0F && s.sensitivity == 0.01F; }},
      {"save_settings", R"({"newSettings": {"volume": -1e39, "sensitivity": 1e39}})", std::nullopt,
       [](const Settings& s) { return s.volume == 0.0F && s.sensitivity == 0.075F; }},
      {"save_settings", R"({"newSettings": [1e999999, 300, 1e999999]})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.075F && s.volume == 1.0F; }},
      {"set_cooldown", R"({"value": 1e400})",
       invalid("set_cooldown", "value", "invalid type: floating point `inf`, expected u64")},
      {"save_settings", R"({"newSettings": {"cooldownMs": -1e400}})",
       invalid("save_settings", "newSettings",
               "invalid type: floating point `-inf`, expected u64")},
      {"set_sound_mode", R"({"customPath": 1e400})",
       shell_text::missing_key("set_sound_mode", "mode")},
      {"set_sound_mode", R"({"mode": "halo", "customPath": 1e400})",
       invalid("set_sound_mode", "customPath",
               "invalid type: floating point `inf`, expected a string")},
      // A record's floats are rounded from their digits too, wherever they stand in it.
      {"save_settings", R"({"newSettings": {"volume": 0.25000001490116119384765625000001}})",
       std::nullopt, [](const Settings& s) { return s.volume == 0.25000003F; }},
      {"save_settings", R"({"newSettings": [0.25000001490116119384765625000001]})", std::nullopt,
       [](const Settings& s) { return s.sensitivity == 0.25000003F; }},
      {"save_settings",
       R"({"newSettings": {"volume": 0.25000001490116119384765625000001, "volume": 0.25}})",
       std::nullopt, [](const Settings& s) { return s.volume == 0.25F; }},
      {"save_settings",
       R"({"value": 0.25000001490116119384765625000001, "newSettings": {"volume": 0.25}})",
       std::nullopt, [](const Settings& s) { return s.volume == 0.25F; }},
  };
  for (const ArgumentCase& c : cases) {
    // Arguments are cut to 80 characters in the trace, since nested_record(20000) alone is about
    // 40000 characters.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 80));
    CommandHarness h;
    const Settings before = h.settings();
    // The text goes through read_call_arguments, the page's path, so number digits reach the
    // readers as written; the rounding cases depend on that.
    const CommandReply reply = h.invoke(c.command, read_call_arguments(c.args));
    if (c.rejection) {
      EXPECT_EQ(reply, CommandReply::error(*c.rejection));
      expect_untouched(h, before);
    } else {
      EXPECT_EQ(reply, CommandReply::null());
      // An accepted case without a predicate stops here instead of calling an empty function.
      ASSERT_TRUE(c.stored);
      EXPECT_TRUE(c.stored(h.settings()));
      // Exactly one event for any accepted call, whichever command it was.
      EXPECT_EQ(h.app.events().size(), 1U);
    }
  }
}

TEST(InvokeHandler, ACommandWithoutArgumentsIgnoresWhateverItIsGiven) {
  // The shell hands over what the page sent; only a command that reads arguments needs an
  // object. Each answers as it does to an empty object, on a state of its own.
  const char* const commands[] = {"get_settings",
                                  "toggle_enabled",
                                  "test_sound",
                                  "list_bundles",
                                  "get_slap_count",
                                  "reset_slap_count",
                                  "get_detector_capabilities",
                                  "get_port_capabilities",
                                  "get_runtime_diagnostics"};
  // The texts cover no text, an empty object, a number, an array, a string, a boolean, null and
  // text that is not JSON at all.
  const char* const texts[] = {"", "{}", "5", "[1]", R"("x")", "true", "null", "not json"};
  for (const char* command : commands) {
    CommandHarness expected;
    // The reference answer comes from empty arguments on a harness of its own, and it must be a
    // success.
    const CommandReply answer = expected.invoke(command, CallArguments::empty());
    ASSERT_TRUE(answer.ok) << command << ": " << answer.text;
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(command) + " with " + text);
      // A fresh harness per text, so a state change from one call, such as a toggle, does not
      // shape the next answer.
      CommandHarness h;
      const std::string_view args(text);
      // Empty text stands for no arguments at all, so it is passed as CallArguments::empty rather
      // than read.
      EXPECT_EQ(
          h.invoke(command, args.empty() ? CallArguments::empty() : read_call_arguments(args)),
          answer);
      // The event count must match too, so a command that sends events, such as reset_slap_count,
      // sends the same number whatever it was given.
      EXPECT_EQ(h.app.events().size(), expected.app.events().size());
    }
  }
  // A command that reads arguments still needs them as an object.
  for (const char* text : {"5", "[1]", "null", "not json"}) {
    CommandHarness h;
    const Settings before = h.settings();
    EXPECT_EQ(h.invoke("select_sound", read_call_arguments(text)),
              CommandReply::error(shell_text::arguments_not_object("select_sound")))
        << text;
    expect_untouched(h, before);
  }
}

// sound holds the scripted thread's log lines in order; an empty list means nothing reached the
// sound queue.
struct SoundArgumentCase {
  const char* command;
  const char* args;
  CommandReply reply;
  std::vector<std::string> sound; // what reached the sound thread
};

TEST(InvokeHandler, ReadsTheSoundCommandsArgumentsByTheirExactKeys) {
  const SoundArgumentCase cases[] = {
      {"select_sound", R"({})", CommandReply::null(), {"SelectSound <none>"}},
      {"select_sound", R"({"name": null})", CommandReply::null(), {"SelectSound <none>"}},
      {"select_sound", R"({"name": "a.wav"})", CommandReply::null(), {"SelectSound a.wav"}},
      {"select_sound",
       R"({"name": 5})",
       CommandReply::error(
           invalid("select_sound", "name", "invalid type: integer `5`, expected a string")),
       {}},
      {"test_sound", R"({"volume": 0.1})", CommandReply::null(), {"Play 0.7"}},
      {"get_pack_sounds", R"({"mode": "halo"})", CommandReply::json("[]"), {"ListSounds halo"}},
      {"get_pack_sounds",
       R"({"pack": "halo"})",
       CommandReply::error(shell_text::missing_key("get_pack_sounds", "mode")),
       {}},
      {"add_sounds_to_pack",
       R"({"filePaths": []})",
       CommandReply::error(shell_text::missing_key("add_sounds_to_pack", "mode")),
       {}},
      {"add_sounds_to_pack",
       R"({"mode": "sexy", "file_paths": []})",
       CommandReply::error(shell_text::missing_key("add_sounds_to_pack", "filePaths")),
       {}},
      {"add_sounds_to_pack",
       R"({"mode": "sexy", "filePaths": "/a.wav"})",
       CommandReply::error(invalid("add_sounds_to_pack", "filePaths",
                                   R"(invalid type: string "/a.wav", expected a sequence)")),
       {}},
      {"add_sounds_to_pack",
       R"({"mode": "sexy", "filePaths": ["/a.wav", 1]})",
       CommandReply::error(invalid("add_sounds_to_pack", "filePaths",
                                   "invalid type: integer `1`, expected a string")),
       {}},
      {"add_sounds_to_pack",
       R"({"mode": "sexy", "filePaths": []})",
       CommandReply::json("[]"),
       {"AddSounds sexy"}},
      {"import_sounds",
       R"({"bundle": "fart", "filePaths": []})",
       CommandReply::error(shell_text::missing_key("import_sounds", "paths")),
       {}},
      {"import_sounds",
       R"({"bundle": "fart", "paths": []})",
       CommandReply::json("[]"),
       {"AddSounds fart"}},
      // "fileName" for the page's command, "filename" for the pack-name one.
      {"remove_user_sound",
       R"({"mode": "pain", "filename": "x.wav"})",
       CommandReply::error(shell_text::missing_key("remove_user_sound", "fileName")),
       {}},
      {"remove_user_sound",
       R"({"mode": "pain", "fileName": "x.wav"})",
       CommandReply::null(),
       {"RemoveSound pain x.wav"}},
      {"remove_sound",
       R"({"bundle": "pain", "fileName": "x.wav"})",
       CommandReply::error(shell_text::missing_key("remove_sound", "filename")),
       {}},
      {"remove_sound",
       R"({"bundle": "pain", "filename": "x.wav"})",
       CommandReply::null(),
       {"RemoveSound pain x.wav"}},
      {"list_bundle_sounds",
       R"({})",
       CommandReply::error(shell_text::missing_key("list_bundle_sounds", "bundle")),
       {}},
      {"set_sound_mode", R"({"mode": "halo"})", CommandReply::null(), {"SetMode halo"}},
      {"set_sound_mode",
       R"({"mode": "halo", "customPath": null})",
       CommandReply::null(),
       {"SetMode halo"}},
      {"set_sound_mode",
       R"({"mode": "custom", "custom_path": "/x"})",
       CommandReply::null(),
       {"SetMode custom:"}},
      {"set_sound_mode",
       R"({"mode": "halo", "customPath": 3})",
       CommandReply::error(
           invalid("set_sound_mode", "customPath", "invalid type: integer `3`, expected a string")),
       {}},
      {"set_sound_mode",
       R"({"customPath": "/x"})",
       CommandReply::error(shell_text::missing_key("set_sound_mode", "mode")),
       {}},
  };
  for (const SoundArgumentCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandHarness h;
    // These cases go through json::parse; none depends on how a number's digits are kept.
    EXPECT_EQ(h.invoke(c.command, json::parse(c.args)), c.reply);
    // log_after_sync first waits for the posted messages to be handled, so the log is complete
    // when compared.
    EXPECT_EQ(h.scripted_sound->log_after_sync(), c.sound);
    // Only rejected calls are checked for silence; accepted ones are not checked for events here.
    if (!c.reply.ok) {
      EXPECT_TRUE(h.app.events().empty());
    }
  }
  // Checks the record directly: the snake-case key leaves customSoundPath unset and the mode
  // custom with an empty path.
  CommandHarness h;
  ASSERT_EQ(h.invoke("set_sound_mode", {{"mode", "custom"}, {"custom_path", "/x"}}),
            CommandReply::null());
  EXPECT_EQ(h.settings().soundMode, SoundMode::custom(""));
  EXPECT_EQ(h.settings().customSoundPath, std::nullopt) << "a snake-case key is no customPath";
}

TEST(InvokeHandler, ReplyIsTheCompactJsonOfTheResult) {
  CommandHarness h;
  // The reply equals serialize_settings of the defaults character for character, so key order and
  // number form are fixed as well as values.
  EXPECT_EQ(h.invoke("get_settings"), CommandReply::json(serialize_settings(Settings::defaults())));
  // toggle_enabled replies with a bare boolean, and two toggles in a row give opposite values.
  EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("true"));
  EXPECT_EQ(h.invoke("toggle_enabled"), CommandReply::json("false"));
  EXPECT_EQ(h.invoke("set_volume", {{"value", 0.5}}), CommandReply::null());
  EXPECT_EQ(h.invoke("get_slap_count"), CommandReply::json("0"));
}

TEST(InvokeHandler, EventsCarryTheTextTheCommandWrote) {
  CommandHarness h;
  // 0.00005 checks the record's own number form: the prefix check below requires the payload to
  // spell it 0.00005.
  ASSERT_EQ(h.invoke("set_volume", read_call_arguments(R"({"value":0.00005})")),
            CommandReply::null());
  ASSERT_EQ(h.invoke("reset_slap_count"), CommandReply::null());
  const std::vector<std::string> texts = h.app.payload_texts();
  ASSERT_EQ(texts.size(), 2U);
  // The record's own text: its keys in their declared order and its numbers as it writes them.
  EXPECT_EQ(texts[0], serialize_settings(h.settings()));
  // The prefix fixes the key order sensitivity, cooldownMs, volume, enabled, along with the
  // default sensitivity and cooldown and the volume as given.
  EXPECT_EQ(
      texts[0].rfind(R"({"sensitivity":0.075,"cooldownMs":750,"volume":0.00005,"enabled")", 0), 0U)
      << texts[0];
  // reset_slap_count's payload is the bare text 0.
  EXPECT_EQ(texts[1], "0");
}

/// Just enough of the shell for its command handler: a registry and an event sink.
class FakeShell : public ShellHandle {
public:
  // Parses each payload, so events hold trees; a payload that is not valid JSON would throw here.
  void emit_event(std::string_view event, std::string_view payload_json) override {
    events.emplace_back(std::string(event), json::parse(payload_json));
  }
  // Windows and the tray are absent: get_window gives null, create_window fails and tray throws. A
  // command that reaches for any of them shows up as a failure.
  ShellWindowHandle get_window(std::string_view) override { return nullptr; }
  Result<ShellWindowHandle> create_window(const WindowSpec&) override {
    return failure(std::string("no windows here"));
  }
  StateRegistry& state() override { return registry; }
  TrayFacility& tray() override { throw std::logic_error("no tray here"); }
  // Exit requests are refused and no config directory is offered.
  bool request_exit(int) override { return false; }
  std::optional<std::filesystem::path> app_config_dir() const override { return std::nullopt; }

  // Empty until a test calls manage, so calls made before that find no state.
  StateRegistry registry;
  std::vector<std::pair<std::string, json>> events;
};

TEST(InvokeHandler, SettlesTheShellsCallWithTheRegisteredState) {
  CommandHarness h;
  FakeShell shell;

  // Before any state is registered the call is still settled. invoke_handler returns true, and the
  // reply is an error whose json is the missing-state text as a JSON string.
  CommandCall early("get_settings", test::call_args());
  EXPECT_TRUE(invoke_handler(early, shell));
  ASSERT_TRUE(early.reply());
  EXPECT_FALSE(early.reply()->ok);
  EXPECT_EQ(json::parse(early.reply()->json),
            json(shell_text::missing_state("get_settings", "state", "AppState")));

  // manage returns true here, and from then on the handler finds h.state as the AppState it looks
  // up.
  ASSERT_TRUE(shell.registry.manage(h.state));
  CommandCall read("get_settings", test::call_args());
  EXPECT_TRUE(invoke_handler(read, shell));
  ASSERT_TRUE(read.reply());
  EXPECT_TRUE(read.reply()->ok);
  // The command's own text, not a tree written out again (which would sort the keys).
  EXPECT_EQ(read.reply()->json, serialize_settings(Settings::defaults()));

  // toggle_enabled replies with its boolean text and sends one "settings-changed" event through
  // the fake shell's sink.
  CommandCall toggle("toggle_enabled", test::call_args());
  EXPECT_TRUE(invoke_handler(toggle, shell));
  EXPECT_EQ(toggle.reply()->json, "true");
  ASSERT_EQ(shell.events.size(), 1U);
  EXPECT_EQ(shell.events[0].first, "settings-changed");

  // A command that refuses on its own is still handled and returns true; its error text arrives
  // quoted as a JSON string.
  CommandCall refused("create_bundle", test::call_args(json{{"name", "x"}}));
  EXPECT_TRUE(invoke_handler(refused, shell));
  EXPECT_EQ(refused.reply()->json, "\"Custom bundle creation has been replaced by sound packs\"");

  // An unknown name returns false and leaves no reply on the call.
  CommandCall unknown("Get_settings", test::call_args());
  EXPECT_FALSE(invoke_handler(unknown, shell));
  EXPECT_FALSE(unknown.reply()) << "an unknown name is left to the shell's not-found rejection";
}

} // namespace
} // namespace thudwick
