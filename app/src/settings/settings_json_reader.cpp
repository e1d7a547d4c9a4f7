// Reading a settings record from JSON: both readers first turn their input into a JSON tree
// (common/json_tree.h), so that one set of record rules serves the file and the page's value.

#include "settings/settings_json.h"

#include "common/bounded_json.h"
#include "common/json_tree.h"
#include "common/numbers.h"
#include "settings/sound_packs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace thudwick {

namespace {

using Node = JsonNode;

/// Whether positions are part of the error texts: they are for a text, not for a value.
enum class Form { text, value };

/// What was found, in the words of the error texts.
std::string found(const Node& n) {
  // Gives the wording that every "invalid type" error in this file uses for a found value; for
  // example, a string node holding x becomes `string "x"`, with the same escaping as the written
  // forms.
  switch (n.type) {
  case Node::Type::null:
    return "null";
  case Node::Type::boolean:
    return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
  case Node::Type::integer:
    return fmt::format("integer `{}`", n.integer);
  case Node::Type::unsigned_integer:
    return fmt::format("integer `{}`", n.unsigned_integer);
  case Node::Type::floating:
    return fmt::format("floating point `{}`", describe_double(n.floating));
  case Node::Type::string:
    return fmt::format("string {}", quote_json_string(n.text));
  case Node::Type::array:
    return "sequence";
  case Node::Type::object:
    return "map";
  }
  // Reached only if the type holds a value outside the listed cases, since each listed case
  // returns.
  return "null";
}

/// Reads one tree into typed values; the first error wins and ends the reading.
class Reader {
public:
  // The form decides only how error texts are worded. It does not change which inputs are
  // accepted.
  explicit Reader(Form form) : form_(form) {}

  // Begins from the defaults, so a field that is absent keeps its default value. In the object
  // form, keys that are not record keys are skipped, and a repeated record key is an error. In the
  // array form, values are taken by position in kRecordKeys order: a three-item array sets
  // sensitivity, cooldownMs and volume, and the other seven fields keep their defaults.
  Result<Settings> read_record(const Node& n) {
    Settings s = Settings::defaults();
    if (n.type == Node::Type::object) {
      std::vector<std::string> seen;
      for (const auto& [key, value] : n.members) {
        if (!is_record_key(key))
          continue;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
          return fail(fmt::format("duplicate field `{}`", key), value);
        seen.push_back(key);
        if (!read_field(s, key, value))
          return error();
      }
    } else if (n.type == Node::Type::array) {
      // Fewer items than fields is accepted; more than ten items is a length error.
      if (n.items.size() > kRecordKeys.size())
        return fail_length(n);
      for (std::size_t i = 0; i < n.items.size(); ++i)
        if (!read_field(s, kRecordKeys[i], n.items[i]))
          return error();
    } else {
      // Any scalar is rejected here, whether null, a boolean, a number or a string.
      return fail(fmt::format("invalid type: {}, expected struct Settings", found(n)), n);
    }
    return s;
  }

private:
  // The order of these keys is the field order for the array form of the record. Reordering them
  // changes how existing arrays are read.
  static constexpr std::array<std::string_view, 10> kRecordKeys = {
      "sensitivity", "cooldownMs",      "volume", "enabled",   "detectionMode",
      "soundMode",   "customSoundPath", "bundle", "portRules", "hideSupportPrompt"};

  static bool is_record_key(std::string_view key) {
    return std::find(kRecordKeys.begin(), kRecordKeys.end(), key) != kRecordKeys.end();
  }

  // Returns the stored first error. It is meaningful only after set_error has run.
  Result<Settings> error() const { return failure(error_); }
  Result<Settings> fail(std::string message, const Node& where) {
    set_error(std::move(message), where);
    return error();
  }
  // Always returns false, so callers can write `return set_error(...)`. In the text form, the
  // position comes from the end of the offending node.
  bool set_error(std::string message, const Node& where) {
    error_ = form_ == Form::text ? message + json_position_suffix(where.end) : std::move(message);
    return false;
  }
  /// "unknown variant `x`, expected ..." naming every variant of a table, in its order.
  template <class Row, std::size_t N>
  bool unknown_variant(const std::string& name, const Row (&rows)[N],
                       std::string_view Row::*variant, const Node& where) {
    // With two rows the list reads "`a` or `b`"; with three it reads "one of `a`, `b`, `c`", in
    // table order.
    std::string expected;
    if constexpr (N == 2) {
      expected = fmt::format("`{}` or `{}`", rows[0].*variant, rows[1].*variant);
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < N; ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", rows[i].*variant);
    }
    return set_error(fmt::format("unknown variant `{}`, expected {}", name, expected), where);
  }
  /// Reads a variant whose names are a column of a table: the row it names, and its payload.
  template <class Row, std::size_t N>
  bool read_named_variant(const Node& v, const Row (&rows)[N], std::string_view Row::*variant,
                          const Row*& row, const Node*& payload) {
    // The returned row is only meaningful when this function returns true; on failure it may equal
    // the table's end.
    std::string name;
    if (!read_variant(v, name, payload))
      return false;
    row = std::find_if(std::begin(rows), std::end(rows),
                       [&](const Row& candidate) { return candidate.*variant == name; });
    if (row == std::end(rows))
      return unknown_variant(name, rows, variant, v);
    return true;
  }
  /// An array with more elements than the target has fields.
  Result<Settings> fail_length(const Node& n) {
    set_length_error(n);
    return error();
  }
  bool set_length_error(const Node& n) {
    // The text form reports a surplus element as "trailing characters" rather than by count. The
    // value form gives the array's length.
    if (form_ == Form::text)
      return set_error("trailing characters", n);
    return set_error(
        fmt::format("invalid length {}, expected fewer elements in array", n.items.size()), n);
  }

  // Keys reach this function only after is_record_key, or straight from kRecordKeys. That is why
  // the final fallthrough can treat any remaining key as hideSupportPrompt.
  bool read_field(Settings& s, std::string_view key, const Node& v) {
    if (key == "sensitivity")
      return read_f32(v, s.sensitivity);
    if (key == "cooldownMs")
      return read_u64(v, s.cooldownMs);
    if (key == "volume")
      return read_f32(v, s.volume);
    if (key == "enabled")
      return read_bool(v, s.enabled);
    if (key == "detectionMode")
      return read_detection_mode(v, s.detectionMode);
    if (key == "soundMode")
      return read_sound_mode(v, s.soundMode);
    if (key == "customSoundPath") {
      // An explicit null clears the path. Only an absent key leaves the default in place.
      if (v.type == Node::Type::null) {
        s.customSoundPath.reset();
        return true;
      }
      std::string path;
      if (!read_string(v, path))
        return false;
      s.customSoundPath = std::move(path);
      return true;
    }
    if (key == "bundle")
      return read_string(v, s.bundle);
    if (key == "portRules")
      return read_rules(v, s.portRules);
    return read_bool(v, s.hideSupportPrompt);
  }

  // An integer is converted to the nearest float directly. A floating value whose source digits
  // are known is rounded from those digits, so the value reader gives the same float as the text
  // reader; otherwise it is rounded from the double.
  bool read_f32(const Node& v, float& out) {
    switch (v.type) {
    case Node::Type::integer:
      out = static_cast<float>(v.integer);
      return true;
    case Node::Type::unsigned_integer:
      out = static_cast<float>(v.unsigned_integer);
      return true;
    case Node::Type::floating:
      out = v.text.empty() ? nearest_f32(v.floating) : nearest_f32_of_text(v.text, v.floating);
      return true;
    default:
      return set_error(fmt::format("invalid type: {}, expected f32", found(v)), v);
    }
  }

  bool read_u64(const Node& v, std::uint64_t& out) {
    switch (v.type) {
    case Node::Type::unsigned_integer:
      out = v.unsigned_integer;
      return true;
    case Node::Type::integer:
      // A negative integer is an "invalid value". Any floating value, even a whole one such as
      // 5.0, is an "invalid type".
      if (v.integer >= 0) {
        out = static_cast<std::uint64_t>(v.integer);
        return true;
      }
      return set_error(fmt::format("invalid value: integer `{}`, expected u64", v.integer), v);
    case Node::Type::floating:
      return set_error(fmt::format("invalid type: floating point `{}`, expected u64",
                                   describe_double(v.floating)),
                       v);
    default:
      return set_error(fmt::format("invalid type: {}, expected u64", found(v)), v);
    }
  }

  bool read_bool(const Node& v, bool& out) {
    if (v.type != Node::Type::boolean)
      return set_error(fmt::format("invalid type: {}, expected a boolean", found(v)), v);
    out = v.boolean;
    return true;
  }

  bool read_string(const Node& v, std::string& out) {
    if (v.type != Node::Type::string)
      return set_error(fmt::format("invalid type: {}, expected a string", found(v)), v);
    out = v.text;
    return true;
  }

  /// An enumeration value: a name, or an object with one member whose key is the name.
  /// `payload` is set to the member's value when the object form was used.
  bool read_variant(const Node& v, std::string& name, const Node*& payload) {
    // The payload stays null for the plain string form, which unit_payload treats as carrying
    // nothing.
    payload = nullptr;
    if (v.type == Node::Type::string) {
      name = v.text;
      return true;
    }
    // An object with zero members, or with two or more, is not a variant. It falls through to the
    // errors below.
    if (v.type == Node::Type::object && v.members.size() == 1) {
      name = v.members.front().key;
      payload = &v.members.front().value;
      return true;
    }
    // The text form gives one generic message for every shape that is neither a name nor a
    // single-member object.
    if (form_ == Form::text)
      return set_error("expected value", v);
    if (v.type == Node::Type::object)
      return set_error("invalid value: map, expected map with a single key", v);
    return set_error(fmt::format("invalid type: {}, expected string or map", found(v)), v);
  }

  /// A variant that carries nothing accepts only null as its object member's value.
  bool unit_payload(const Node* payload) {
    // Both "name" and {"name": null} are accepted for a variant that carries nothing. A payload of
    // any other kind is rejected, and the error points at the payload.
    if (payload && payload->type != Node::Type::null)
      return set_error(fmt::format("invalid type: {}, expected unit", found(*payload)), *payload);
    return true;
  }

  /// A variant that carries nothing, named in a table that gives its value.
  template <class Row, std::size_t N, class Value>
  bool read_unit_variant(const Node& v, const Row (&rows)[N], std::string_view Row::*name,
                         Value Row::*value, Value& out) {
    const Row* match = nullptr;
    const Node* payload = nullptr;
    if (!read_named_variant(v, rows, name, match, payload))
      return false;
    // The output is written before the payload is checked. On failure, the whole read ends with
    // the error anyway.
    out = match->*value;
    return unit_payload(payload);
  }

  bool read_detection_mode(const Node& v, DetectionMode& out) {
    return read_unit_variant(v, kDetectionModes, &DetectionModeRow::name, &DetectionModeRow::mode,
                             out);
  }

  bool read_sound_mode(const Node& v, SoundMode& out) {
    const SoundModeRow* match = nullptr;
    const Node* payload = nullptr;
    if (!read_named_variant(v, kSoundModes, &SoundModeRow::json_name, match, payload))
      return false;
    // Every kind other than custom must carry nothing and is built from its kind alone.
    if (match->kind != SoundMode::Kind::custom) {
      if (!unit_payload(payload))
        return false;
      out = SoundMode::of(match->kind);
      return true;
    }
    // The custom kind requires the object form with a string payload. A bare name is an error.
    if (!payload)
      return set_error("invalid type: unit variant, expected newtype variant", v);
    std::string path;
    if (!read_string(*payload, path))
      return false;
    out = SoundMode::custom(std::move(path));
    return true;
  }

  bool read_port_kind(const Node& v, PortKind& out) {
    return read_unit_variant(v, kPortKinds, &PortKindRow::name, &PortKindRow::kind, out);
  }

  bool read_rules(const Node& v, std::vector<PortRule>& out) {
    if (v.type != Node::Type::array)
      return set_error(fmt::format("invalid type: {}, expected a sequence", found(v)), v);
    // Rules are collected into a local vector and assigned only when every rule has been read, so
    // the output is left untouched on failure.
    std::vector<PortRule> rules;
    rules.reserve(v.items.size());
    for (const auto& item : v.items) {
      PortRule rule;
      if (!read_rule(item, rule))
        return false;
      rules.push_back(std::move(rule));
    }
    out = std::move(rules);
    return true;
  }

  bool read_rule(const Node& v, PortRule& rule) {
    static constexpr std::array<std::string_view, 4> kKeys = {"kind", "bundle", "onConnect",
                                                              "onDisconnect"};
    // The index matches a position in kKeys: 0 is kind, 1 is bundle, 2 is onConnect, and any other
    // index is onDisconnect.
    const auto read_member = [&](std::size_t index, const Node& value) {
      switch (index) {
      case 0:
        return read_port_kind(value, rule.kind);
      case 1:
        return read_string(value, rule.bundle);
      case 2:
        return read_bool(value, rule.onConnect);
      default:
        return read_bool(value, rule.onDisconnect);
      }
    };
    // Unlike the record itself, a rule has no defaults. In the object form all four keys must
    // appear, unknown keys are skipped, and a repeated key is an error.
    if (v.type == Node::Type::object) {
      std::array<bool, 4> seen{};
      for (const auto& [key, value] : v.members) {
        const auto found_key = std::find(kKeys.begin(), kKeys.end(), key);
        if (found_key == kKeys.end())
          continue;
        const auto index = static_cast<std::size_t>(found_key - kKeys.begin());
        if (seen[index])
          return set_error(fmt::format("duplicate field `{}`", key), value);
        seen[index] = true;
        if (!read_member(index, value))
          return false;
      }
      // Missing keys are reported in kKeys order, after all present members have been read, so a
      // bad value is reported before a missing key.
      for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (!seen[i])
          return set_error(fmt::format("missing field `{}`", kKeys[i]), v);
      return true;
    }
    if (v.type == Node::Type::array) {
      // The array form needs exactly four elements. Fewer gives a length error naming the struct,
      // and more goes through set_length_error.
      if (v.items.size() < kKeys.size())
        return set_error(fmt::format("invalid length {}, expected struct PortRule with 4 elements",
                                     v.items.size()),
                         v);
      if (v.items.size() > kKeys.size())
        return set_length_error(v);
      for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (!read_member(i, v.items[i]))
          return false;
      return true;
    }
    return set_error(fmt::format("invalid type: {}, expected struct PortRule", found(v)), v);
  }

  // Fixed at construction. It is used only when error texts are worded.
  Form form_;
  // Holds the first error message. Reading stops as soon as it is set, so it is never overwritten.
  std::string error_;
};

} // namespace

// Syntax errors from the tree parser are passed through unchanged. Only record-level errors are
// produced by the Reader.
Result<Settings> parse_settings_json(std::string_view text) {
  Result<JsonNode> parsed = parse_json_tree(text);
  if (!parsed)
    return failure(std::move(parsed).error());
  return Reader(Form::text).read_record(parsed.value());
}

Result<Settings> deserialize_settings_value(const nlohmann::json& value) {
  // With no number texts, every floating field is rounded from its double value.
  return deserialize_settings_value(value, {}, {});
}

Result<Settings> deserialize_settings_value(const nlohmann::json& value,
                                            const JsonNumberTexts& texts,
                                            std::string_view pointer) {
  Node tree;
  // A failed conversion is always reported as the depth error, with no position.
  if (!json_tree_from_value(value, tree, texts, pointer))
    return failure(std::string(kDepthExceeded));
  return Reader(Form::value).read_record(tree);
}

std::string describe_found(const nlohmann::json& value) {
  // A container is described by its kind alone: no need to copy what is in it.
  if (value.is_array() || value.is_binary())
    return "sequence";
  // A binary value is described as a sequence, the same as an array.
  if (value.is_object())
    return "map";
  // A scalar is converted to a node so that its wording matches the readers' own error texts.
  Node scalar;
  json_tree_from_value(value, scalar);
  return found(scalar);
}

} // namespace thudwick
