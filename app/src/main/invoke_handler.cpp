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
using RefusedMembers = std::map<std::string, std::string, std::less<>>;

/// Reads a call's arguments in order; the first one that fails is kept as the rejection.
class Arguments {
public:
  Arguments(std::string_view command, const json& args, const RefusedMembers& refused)
      : command_(command), args_(args), refused_(refused) {}

  bool failed() const { return failure_.has_value(); }
  CommandReply rejection() const { return CommandReply::error(failure_.value_or(std::string())); }

  std::optional<float> f32(const char* key) {
    const json* v = member(key);
    if (!v)
      return std::nullopt;
    switch (v->type()) {
    case json::value_t::number_unsigned:
      return static_cast<float>(v->get<std::uint64_t>());
    case json::value_t::number_integer:
      return static_cast<float>(v->get<std::int64_t>());
    case json::value_t::number_float:
      return nearest_f32(v->get<double>());
    default:
      return invalid<float>(key, fmt::format("invalid type: {}, expected f32", describe_found(*v)));
    }
  }

  std::optional<std::uint64_t> u64(const char* key) {
    const json* v = member(key);
    if (!v)
      return std::nullopt;
    switch (v->type()) {
    case json::value_t::number_unsigned:
      return v->get<std::uint64_t>();
    case json::value_t::number_integer: {
      const auto n = v->get<std::int64_t>();
      if (n >= 0)
        return static_cast<std::uint64_t>(n);
      return invalid<std::uint64_t>(key,
                                    fmt::format("invalid value: integer `{}`, expected u64", n));
    }
    default:
      return invalid<std::uint64_t>(
          key, fmt::format("invalid type: {}, expected u64", describe_found(*v)));
    }
  }

  std::optional<std::string> text(const char* key) {
    const json* v = member(key);
    if (!v)
      return std::nullopt;
    if (!v->is_string())
      return invalid<std::string>(
          key, fmt::format("invalid type: {}, expected a string", describe_found(*v)));
    return v->get<std::string>();
  }

  /// The outer optional is empty on a rejection; the inner one is none for null or a missing key.
  std::optional<std::optional<std::string>> optional_text(const char* key) {
    if (failed() || refuse(key))
      return std::nullopt;
    const json* v = find(key);
    if (!v || v->is_null())
      return std::optional<std::string>();
    if (!v->is_string())
      return invalid<std::optional<std::string>>(
          key, fmt::format("invalid type: {}, expected a string", describe_found(*v)));
    return std::optional<std::string>(v->get<std::string>());
  }

  std::optional<std::vector<std::string>> text_list(const char* key) {
    const json* v = member(key);
    if (!v)
      return std::nullopt;
    if (!v->is_array())
      return invalid<std::vector<std::string>>(
          key, fmt::format("invalid type: {}, expected a sequence", describe_found(*v)));
    std::vector<std::string> texts;
    texts.reserve(v->size());
    for (const json& item : *v) {
      if (!item.is_string())
        return invalid<std::vector<std::string>>(
            key, fmt::format("invalid type: {}, expected a string", describe_found(item)));
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

  std::optional<Settings> settings(const char* key) {
    const json* v = member(key);
    if (!v)
      return std::nullopt;
    Result<Settings> read = deserialize_settings_value(*v);
    if (!read.ok())
      return invalid<Settings>(key, read.error());
    return std::move(read).value();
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
  bool refuse(const char* key) {
    const auto it = refused_.find(std::string_view(key));
    if (it == refused_.end())
      return false;
    failure_ = shell_text::invalid_args(command_, key, it->second);
    return true;
  }

  /// A required member; a missing key is a rejection of its own.
  const json* member(const char* key) {
    if (failed() || refuse(key))
      return nullptr;
    const json* v = find(key);
    if (!v)
      failure_ = shell_text::missing_key(command_, key);
    return v;
  }

  template <typename T> std::optional<T> invalid(const char* key, const std::string& reason) {
    failure_ = shell_text::invalid_args(command_, key, reason);
    return std::nullopt;
  }

  std::string_view command_;
  const json& args_;
  const RefusedMembers& refused_;
  std::optional<std::string> failure_;
};

struct Call {
  AppState* state;
  AppHandle& app;
  Arguments& args;
  const MachineSources& machine;
};

struct CommandEntry {
  std::string_view name;
  bool needs_state;
  CommandReply (*run)(Call&);
};

// The page's commands, in the order the shell documents them. A body runs only when every
// argument was read; arguments are read in the listed order, so the first bad one is reported.
constexpr CommandEntry kCommands[] = {
    {"get_settings", true, [](Call& c) { return commands::get_settings(*c.state); }},
    {"save_settings", true,
     [](Call& c) {
       auto s = c.args.settings("newSettings");
       return s ? commands::save_settings(*c.state, c.app, std::move(*s)) : c.args.rejection();
     }},
    {"toggle_enabled", true, [](Call& c) { return commands::toggle_enabled(*c.state, c.app); }},
    {"set_sensitivity", true,
     [](Call& c) {
       auto v = c.args.f32("value");
       return v ? commands::set_sensitivity(*c.state, c.app, *v) : c.args.rejection();
     }},
    {"set_cooldown", true,
     [](Call& c) {
       auto v = c.args.u64("value");
       return v ? commands::set_cooldown(*c.state, c.app, *v) : c.args.rejection();
     }},
    {"set_volume", true,
     [](Call& c) {
       auto v = c.args.f32("value");
       return v ? commands::set_volume(*c.state, c.app, *v) : c.args.rejection();
     }},
    {"set_detection_mode", true,
     [](Call& c) {
       auto mode = c.args.text("mode");
       return mode ? commands::set_detection_mode(*c.state, c.app, *mode) : c.args.rejection();
     }},
    {"set_sound_mode", true,
     [](Call& c) {
       auto mode = c.args.text("mode");
       auto path = c.args.optional_text("customPath");
       if (c.args.failed())
         return c.args.rejection();
       return commands::set_sound_mode(*c.state, c.app, *mode, std::move(*path));
     }},
    {"test_sound", true, [](Call& c) { return commands::test_sound(*c.state); }},
    {"select_sound", true,
     [](Call& c) {
       auto name = c.args.optional_text("name");
       return name ? commands::select_sound(*c.state, std::move(*name)) : c.args.rejection();
     }},
    {"get_pack_sounds", true,
     [](Call& c) {
       auto mode = c.args.text("mode");
       return mode ? commands::get_pack_sounds(*c.state, *mode) : c.args.rejection();
     }},
    {"add_sounds_to_pack", true,
     [](Call& c) {
       auto mode = c.args.text("mode");
       auto paths = c.args.text_list("filePaths");
       if (c.args.failed())
         return c.args.rejection();
       return commands::add_sounds_to_pack(*c.state, *mode, std::move(*paths));
     }},
    {"remove_user_sound", true,
     [](Call& c) {
       auto mode = c.args.text("mode");
       auto name = c.args.text("fileName");
       if (c.args.failed())
         return c.args.rejection();
       return commands::remove_user_sound(*c.state, *mode, std::move(*name));
     }},
    {"list_bundles", true, [](Call& c) { return commands::list_bundles(*c.state); }},
    {"list_bundle_sounds", true,
     [](Call& c) {
       auto bundle = c.args.text("bundle");
       return bundle ? commands::list_bundle_sounds(*c.state, *bundle) : c.args.rejection();
     }},
    {"import_sounds", true,
     [](Call& c) {
       auto bundle = c.args.text("bundle");
       auto paths = c.args.text_list("paths");
       if (c.args.failed())
         return c.args.rejection();
       return commands::import_sounds(*c.state, *bundle, std::move(*paths));
     }},
    {"remove_sound", true,
     [](Call& c) {
       auto bundle = c.args.text("bundle");
       auto name = c.args.text("filename");
       if (c.args.failed())
         return c.args.rejection();
       return commands::remove_sound(*c.state, *bundle, std::move(*name));
     }},
    {"create_bundle", true,
     [](Call& c) { return c.args.text("name") ? commands::create_bundle() : c.args.rejection(); }},
    {"delete_bundle", true,
     [](Call& c) { return c.args.text("name") ? commands::delete_bundle() : c.args.rejection(); }},
    {"rename_bundle", true,
     [](Call& c) {
       c.args.text("oldName");
       c.args.text("newName");
       return c.args.failed() ? c.args.rejection() : commands::rename_bundle();
     }},
    {"get_slap_count", true, [](Call& c) { return commands::get_slap_count(*c.state); }},
    {"reset_slap_count", true, [](Call& c) { return commands::reset_slap_count(*c.state, c.app); }},
    {"get_detector_capabilities", false,
     [](Call& c) { return commands::get_detector_capabilities(c.machine); }},
    {"get_port_capabilities", false,
     [](Call& c) { return commands::get_port_capabilities(c.machine); }},
    {"get_runtime_diagnostics", false,
     [](Call& c) { return commands::get_runtime_diagnostics(c.machine); }},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

} // namespace

std::optional<CommandReply> invoke_handler(std::string_view command, const CallArguments& args,
                                           AppState* state, AppHandle& app,
                                           const MachineSources& machine) {
  return invoke_handler(command, args.object, state, app, machine, args.refused);
}

std::optional<CommandReply>
invoke_handler(std::string_view command, const nlohmann::json& args, AppState* state,
               AppHandle& app, const MachineSources& machine,
               const std::map<std::string, std::string, std::less<>>& refused) {
  const CommandEntry* entry = find_command(command);
  if (!entry)
    return std::nullopt;
  if (entry->needs_state && !state)
    return CommandReply::error(shell_text::missing_state(entry->name, "state", "AppState"));
  Arguments arguments(entry->name, args, refused);
  Call call{state, app, arguments, machine};
  return entry->run(call);
}

bool invoke_handler(CommandCall& call, ShellHandle& shell) {
  const std::shared_ptr<AppState> state = shell.state().try_state<AppState>();
  std::optional<CommandReply> reply =
      invoke_handler(call.name(), call.args(), state.get(), shell, {}, call.refused());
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
