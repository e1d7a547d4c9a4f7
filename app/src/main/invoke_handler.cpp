#include "main/invoke_handler.h"

#include "common/numbers.h"

#include "main/commands_info.h"
#include "main/commands_settings.h"
#include "main/commands_sound.h"
#include "settings/settings_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace thudwick {

namespace {

using nlohmann::json;
using MemberTexts = std::map<std::string, std::string, std::less<>>;

/// The JSON Pointer of a member of the arguments object.
std::string pointer_of(std::string_view key) {
  std::string pointer;
  append_json_pointer(pointer, key);
  return pointer;
}

/// Reads a call's arguments; each read is the value or the call's rejection text. A command
/// reports the first of its arguments, in the order it lists them, that could not be read.
class Arguments {
public:
  Arguments(std::string_view command, const json& args, const MemberTexts& refused,
            const JsonNumberTexts& number_texts)
      : command_(command), args_(args), refused_(refused), number_texts_(number_texts) {}

  Result<float> f32(const char* key) {
    auto found = member(key);
    if (!found)
      return failure(std::move(found).error());
    const json& v = *found.value();
    switch (v.type()) {
    case json::value_t::number_unsigned:
      return static_cast<float>(v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return static_cast<float>(v.get<std::int64_t>());
    case json::value_t::number_float: {
      // Rounded from the digits as written where they are known, as the settings file's
      // numbers are: the double in between can sit on a midpoint of two floats.
      const auto text = number_texts_.find(pointer_of(key));
      return text == number_texts_.end() ? nearest_f32(v.get<double>())
                                         : nearest_f32_of_text(text->second, v.get<double>());
    }
    default:
      return invalid(key, fmt::format("invalid type: {}, expected f32", describe_found(v)));
    }
  }

  Result<std::uint64_t> u64(const char* key) {
    auto found = member(key);
    if (!found)
      return failure(std::move(found).error());
    const json& v = *found.value();
    switch (v.type()) {
    case json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case json::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      if (n >= 0)
        return static_cast<std::uint64_t>(n);
      return invalid(key, fmt::format("invalid value: integer `{}`, expected u64", n));
    }
    default:
      return invalid(key, fmt::format("invalid type: {}, expected u64", describe_found(v)));
    }
  }

  Result<std::string> text(const char* key) {
    auto found = member(key);
    if (!found)
      return failure(std::move(found).error());
    const json& v = *found.value();
    if (!v.is_string())
      return invalid(key, fmt::format("invalid type: {}, expected a string", describe_found(v)));
    return v.get<std::string>();
  }

  /// None for null or a missing key.
  Result<std::optional<std::string>> optional_text(const char* key) {
    if (auto refused = refusal(key))
      return failure(std::move(*refused));
    const json* v = find(key);
    if (!v || v->is_null())
      return std::optional<std::string>();
    if (!v->is_string())
      return invalid(key, fmt::format("invalid type: {}, expected a string", describe_found(*v)));
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<std::vector<std::string>> text_list(const char* key) {
    auto found = member(key);
    if (!found)
      return failure(std::move(found).error());
    const json& v = *found.value();
    if (!v.is_array())
      return invalid(key, fmt::format("invalid type: {}, expected a sequence", describe_found(v)));
    std::vector<std::string> texts;
    texts.reserve(v.size());
    for (const json& item : v) {
      if (!item.is_string())
        return invalid(key,
                       fmt::format("invalid type: {}, expected a string", describe_found(item)));
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

  Result<Settings> settings(const char* key) {
    auto found = member(key);
    if (!found)
      return failure(std::move(found).error());
    Result<Settings> read =
        deserialize_settings_value(*found.value(), number_texts_, pointer_of(key));
    if (!read.ok())
      return invalid(key, read.error());
    return read;
  }

private:
  const json* find(const char* key) const {
    if (!args_.is_object())
      return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  /// A member that could not even be read from the call's text is rejected like a value of the
  /// wrong kind, with the reason it was refused.
  std::optional<std::string> refusal(const char* key) const {
    const auto it = refused_.find(std::string_view(key));
    if (it == refused_.end())
      return std::nullopt;
    return shell_text::invalid_args(command_, key, it->second);
  }

  /// A required member; a missing key is a rejection of its own.
  Result<const json*> member(const char* key) const {
    if (auto refused = refusal(key))
      return failure(std::move(*refused));
    const json* v = find(key);
    if (!v)
      return failure(shell_text::missing_key(command_, key));
    return v;
  }

  Failure<std::string> invalid(const char* key, const std::string& reason) const {
    return failure(shell_text::invalid_args(command_, key, reason));
  }

  std::string_view command_;
  const json& args_;
  const MemberTexts& refused_;
  const JsonNumberTexts& number_texts_;
};

/// Runs `body` on the arguments read, or answers with the rejection of the first one, in the
/// order they are listed, that could not be read. Reading has no effects, so all are read
/// before any is judged.
template <typename Body, typename... T> CommandReply with_args(Body&& body, Result<T>... reads) {
  std::optional<std::string> rejection;
  ((void)(!rejection && !reads.ok() && (rejection = reads.error(), true)), ...);
  if (rejection)
    return CommandReply::error(std::move(*rejection));
  return body(std::move(reads).value()...);
}

struct Call {
  AppState* state;
  AppHandle& app;
  Arguments& args;
  const MachineSources& machine;
};

/// Whether a command reads arguments at all: one that reads none ignores whatever it is given.
enum class Reads { nothing, arguments };

struct CommandEntry {
  std::string_view name;
  bool needs_state;
  Reads reads;
  CommandReply (*run)(Call&);
};

// The page's commands, in the order the shell documents them. A body runs only when every
// argument was read; arguments are read in the listed order, so the first bad one is reported.
constexpr CommandEntry kCommands[] = {
    {"get_settings", true, Reads::nothing,
     [](Call& c) { return commands::get_settings(*c.state); }},
    {"save_settings", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto s) { return commands::save_settings(*c.state, c.app, std::move(s)); },
           c.args.settings("newSettings"));
     }},
    {"toggle_enabled", true, Reads::nothing,
     [](Call& c) { return commands::toggle_enabled(*c.state, c.app); }},
    {"set_sensitivity", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](auto v) { return commands::set_sensitivity(*c.state, c.app, v); },
                        c.args.f32("value"));
     }},
    {"set_cooldown", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](auto v) { return commands::set_cooldown(*c.state, c.app, v); },
                        c.args.u64("value"));
     }},
    {"set_volume", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](auto v) { return commands::set_volume(*c.state, c.app, v); },
                        c.args.f32("value"));
     }},
    {"set_detection_mode", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto mode) { return commands::set_detection_mode(*c.state, c.app, mode); },
           c.args.text("mode"));
     }},
    {"set_sound_mode", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto mode, auto path) {
             return commands::set_sound_mode(*c.state, c.app, mode, std::move(path));
           },
           c.args.text("mode"), c.args.optional_text("customPath"));
     }},
    {"test_sound", true, Reads::nothing, [](Call& c) { return commands::test_sound(*c.state); }},
    {"select_sound", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto name) { return commands::select_sound(*c.state, std::move(name)); },
           c.args.optional_text("name"));
     }},
    {"get_pack_sounds", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](auto mode) { return commands::get_pack_sounds(*c.state, mode); },
                        c.args.text("mode"));
     }},
    {"add_sounds_to_pack", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto mode, auto paths) {
             return commands::add_sounds_to_pack(*c.state, mode, std::move(paths));
           },
           c.args.text("mode"), c.args.text_list("filePaths"));
     }},
    {"remove_user_sound", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto mode, auto name) {
             return commands::remove_user_sound(*c.state, mode, std::move(name));
           },
           c.args.text("mode"), c.args.text("fileName"));
     }},
    {"list_bundles", true, Reads::nothing,
     [](Call& c) { return commands::list_bundles(*c.state); }},
    {"list_bundle_sounds", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](auto bundle) { return commands::list_bundle_sounds(*c.state, bundle); },
                        c.args.text("bundle"));
     }},
    {"import_sounds", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto bundle, auto paths) {
             return commands::import_sounds(*c.state, bundle, std::move(paths));
           },
           c.args.text("bundle"), c.args.text_list("paths"));
     }},
    {"remove_sound", true, Reads::arguments,
     [](Call& c) {
       return with_args(
           [&](auto bundle, auto name) {
             return commands::remove_sound(*c.state, bundle, std::move(name));
           },
           c.args.text("bundle"), c.args.text("filename"));
     }},
    {"create_bundle", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](const auto& /*name*/) { return commands::create_bundle(); },
                        c.args.text("name"));
     }},
    {"delete_bundle", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](const auto& /*name*/) { return commands::delete_bundle(); },
                        c.args.text("name"));
     }},
    {"rename_bundle", true, Reads::arguments,
     [](Call& c) {
       return with_args([&](const auto& /*old_name*/,
                            const auto& /*new_name*/) { return commands::rename_bundle(); },
                        c.args.text("oldName"), c.args.text("newName"));
     }},
    {"get_slap_count", true, Reads::nothing,
     [](Call& c) { return commands::get_slap_count(*c.state); }},
    {"reset_slap_count", true, Reads::nothing,
     [](Call& c) { return commands::reset_slap_count(*c.state, c.app); }},
    {"get_detector_capabilities", false, Reads::nothing,
     [](Call& c) { return commands::get_detector_capabilities(c.machine); }},
    {"get_port_capabilities", false, Reads::nothing,
     [](Call& c) { return commands::get_port_capabilities(c.machine); }},
    {"get_runtime_diagnostics", false, Reads::nothing,
     [](Call& c) { return commands::get_runtime_diagnostics(c.machine); }},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

std::optional<CommandReply> dispatch(std::string_view command, const json& args, bool is_object,
                                     const MemberTexts& refused,
                                     const JsonNumberTexts& number_texts, AppState* state,
                                     AppHandle& app, const MachineSources& machine) {
  const CommandEntry* entry = find_command(command);
  if (!entry)
    return std::nullopt;
  if (entry->needs_state && !state)
    return CommandReply::error(shell_text::missing_state(entry->name, "state", "AppState"));
  if (!is_object && entry->reads == Reads::arguments)
    return CommandReply::error(shell_text::arguments_not_object(entry->name));
  Arguments arguments(entry->name, args, refused, number_texts);
  Call call{state, app, arguments, machine};
  return entry->run(call);
}

} // namespace

std::optional<CommandReply> invoke_handler(std::string_view command, const CallArguments& args,
                                           AppState* state, AppHandle& app,
                                           const MachineSources& machine) {
  return dispatch(command, args.object, args.ok, args.refused, args.number_texts, state, app,
                  machine);
}

bool invoke_handler(CommandCall& call, ShellHandle& shell, const MachineSources& machine) {
  const std::shared_ptr<AppState> state = shell.state().try_state<AppState>();
  std::optional<CommandReply> reply =
      invoke_handler(call.name(), call.arguments(), state.get(), shell, machine);
  if (!reply)
    return false;
  // The reply goes to the page as the command wrote it; reading it back into a tree would sort
  // its keys and rewrite its numbers. It is only checked to be JSON.
  if (!reply->ok)
    call.reject(reply->text);
  else if (is_bounded_json(reply->text))
    call.resolve_json(std::move(reply->text));
  else
    call.reject(fmt::format("command {} gave a reply that is not JSON", call.name()));
  return true;
}

} // namespace thudwick
