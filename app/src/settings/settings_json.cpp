/*
 * Writes Settings as JSON in compact or pretty form and reads it back either from text or from an
 * nlohmann value. Writing goes through Writer, which emits members in a fixed order and formats
 * floats with format_f32. Reading first builds a Node tree: text goes through nlohmann's SAX
 * parser into TreeBuilder, which CountingIterator and Cursor supply with positions, and a parsed
 * value is copied by from_value. Reader then fills a default Settings from the tree, stops at the
 * first error, and in the text form adds the position of the value at fault.
 */
#include "settings/settings_json.h"

#include "common/bounded_json.h"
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

// ---------------------------------------------------------------------------------------------
// Writing

std::string format_f32(float value) {
  // NaN and infinities have no JSON form; they are written as null, which read_f32 later rejects
  // as "expected f32".
  if (!std::isfinite(value))
    return "null";
  // Zero is handled before to_chars and keeps its sign, so -0.0F is written as "-0.0".
  if (value == 0.0F)
    return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits with their exponent, e.g. "7.5e-02".
  std::array<char, 64> buffer{};
  // Scientific form without a precision gives the shortest digits that round-trip; 64 bytes is
  // enough for any float.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // For 0.075F, sci is "7.5e-02", which gives digits "75" and exponent -2.
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.')
      digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  // Exponents from -6 to 12 are written positionally, so 0.075F becomes "0." followed by one zero
  // and "75", which is "0.075".
  if (exponent >= -6 && exponent <= 12) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count > exponent + 1) {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      // For 750.0F the digits are "75" with exponent 2; since 2 is not greater than 3 the result
      // is "75" + "0" + ".0", which is "750.0".
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    }
  } else {
    // Outside that range the result is the digits with a point after the first one; 1e-7F becomes
    // "1e-7".
    out += digits.front();
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

std::string quote_json_string(std::string_view text) {
  // Only the quote, the backslash and bytes below 0x20 are escaped; bytes from 0x80 up pass
  // through unchanged.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

/// Writes objects and arrays in either form. `pretty` adds the line breaks and indentation.
class Writer {
public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // Each open pushes a flag that records whether the container still has no member; close pops it.
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_.push_back(true);
  }
  void close(char bracket) {
    --depth_;
    // An empty container stays as "{}" or "[]" even in the pretty form.
    const bool had_members = !first_.back();
    first_.pop_back();
    if (pretty_ && had_members)
      newline();
    out_ += bracket;
  }
  /// Starts an array element or an object member (with its key when given).
  void item(std::string_view key = {}) {
    // A comma goes before every item except the first one in its container.
    if (!first_.back())
      out_ += ',';
    first_.back() = false;
    if (pretty_)
      newline();
    // Array elements pass no key; every object key in this file is a non-empty literal.
    if (!key.empty()) {
      out_ += quote_json_string(key);
      out_ += pretty_ ? ": " : ":";
    }
  }
  void raw(std::string_view text) { out_ += text; }
  std::string take() { return std::move(out_); }

private:
  void newline() {
    out_ += '\n';
    // Two spaces of indentation per open container.
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  bool pretty_;
  int depth_ = 0;
  std::vector<bool> first_;
  std::string out_;
};

// Members are written in the same order as the reader's kRecordKeys.
std::string write_settings(const Settings& s, bool pretty) {
  Writer w(pretty);
  w.open('{');
  w.item("sensitivity");
  w.raw(format_f32(s.sensitivity));
  w.item("cooldownMs");
  w.raw(std::to_string(s.cooldownMs));
  w.item("volume");
  w.raw(format_f32(s.volume));
  w.item("enabled");
  w.raw(s.enabled ? "true" : "false");
  w.item("detectionMode");
  w.raw(quote_json_string(detection_mode_name(s.detectionMode)));
  w.item("soundMode");
  // A custom mode is written as {"custom": path} and every other mode as its name; read_sound_mode
  // accepts both forms.
  if (s.soundMode.is_custom()) {
    w.open('{');
    w.item("custom");
    w.raw(quote_json_string(s.soundMode.custom_path));
    w.close('}');
  } else {
    w.raw(quote_json_string(sound_mode_kind_name(s.soundMode.kind)));
  }
  w.item("customSoundPath");
  // An absent path is written as null, which the reader turns back into an empty optional.
  w.raw(s.customSoundPath ? quote_json_string(*s.customSoundPath) : "null");
  w.item("bundle");
  w.raw(quote_json_string(s.bundle));
  w.item("portRules");
  w.open('[');
  for (const auto& rule : s.portRules) {
    w.item();
    w.open('{');
    w.item("kind");
    w.raw(quote_json_string(port_kind_name(rule.kind)));
    w.item("bundle");
    w.raw(quote_json_string(rule.bundle));
    w.item("onConnect");
    w.raw(rule.onConnect ? "true" : "false");
    w.item("onDisconnect");
    w.raw(rule.onDisconnect ? "true" : "false");
    w.close('}');
  }
  w.close(']');
  w.item("hideSupportPrompt");
  w.raw(s.hideSupportPrompt ? "true" : "false");
  w.close('}');
  return w.take();
}

} // namespace

std::string serialize_settings(const Settings& settings) { return write_settings(settings, false); }

std::string settings_pretty_text(const Settings& settings) {
  return write_settings(settings, true);
}

// ---------------------------------------------------------------------------------------------
// Reading
//
// Both readers first turn their input into the same small tree, which keeps what the record
// rules need and a parsed nlohmann value loses: members in document order (so a repeated key
// can be seen), the text of each number, and where in the text each value ended.

namespace {

constexpr std::size_t kMaxDepth = kMaxJsonDepth;

// Lines count from 1; column is the number of characters consumed on the current line, so after
// the first character it is 1.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

/// Where the parser is, and where it was one character earlier: a number is only known to have
/// ended once the character after it has been read.
struct Cursor {
  Position now;
  Position before;
};

struct Member;

struct Node {
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  // For a number, only floats carry their text; integer events leave it empty, and so does
  // from_value for every number.
  std::string text; // the string's value, or a number's text as written
  std::vector<Node> items;
  std::vector<Member> members;
  Position end;
};

struct Member {
  std::string key;
  Node value;
};

enum class Form { text, value };

/// Input iterator that counts lines and columns as the parser consumes the text.
class CountingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The end iterator gets a null cursor, so only the iterator the parser advances updates the
  // position.
  CountingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    if (cursor_) {
      // before keeps the position of the last character consumed before this one, which add_number
      // needs.
      cursor_->before = cursor_->now;
      if (*at_ == '\n') {
        ++cursor_->now.line;
        cursor_->now.column = 0;
      } else {
        ++cursor_->now.column;
      }
    }
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Iterators compare by position only; the cursor plays no part.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
  const char* at_;
  Cursor* cursor_;
};

std::string at(const Position& p) { return fmt::format(" at line {} column {}", p.line, p.column); }

/// Builds the tree from SAX events.
class TreeBuilder {
public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(const Cursor* cursor) : cursor_(cursor) {}

  bool null() { return add(Node{}); }
  bool boolean(bool value) {
    Node n;
    n.type = Node::Type::boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t value) {
    Node n;
    n.type = Node::Type::integer;
    n.integer = value;
    return add_number(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) {
    Node n;
    n.type = Node::Type::unsigned_integer;
    n.unsigned_integer = value;
    return add_number(std::move(n));
  }
  bool number_float(number_float_t value, const string_t& text) {
    Node n;
    n.type = Node::Type::floating;
    n.floating = value;
    n.text = text;
    return add_number(std::move(n));
  }
  bool string(string_t& value) {
    Node n;
    n.type = Node::Type::string;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Type::object); }
  bool key(string_t& name) {
    pending_key_.push_back(std::move(name));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Type::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text begins "[json.exception.parse_error.N] parse error at line L, column C: ";
    // keep only the description and add our own position, as every other error has.
    std::string what = ex.what();
    // Everything up to the first ": " is removed, which drops nlohmann's own position.
    const auto colon = what.find(": ");
    if (colon != std::string::npos)
      what = what.substr(colon + 2);
    // The position is taken from the cursor, the same counting that every other error uses.
    error_ = what + at(cursor_->now);
    return false;
  }

  const std::string& error() const { return error_; }
  Node take() { return std::move(root_); }

private:
  bool open(Node::Type type) {
    // stack_ holds the containers still open, so at most kMaxDepth of them can be nested;
    // returning false stops sax_parse.
    if (stack_.size() >= kMaxDepth) {
      error_ = std::string(kDepthExceeded) + at(cursor_->now);
      return false;
    }
    Node n;
    n.type = type;
    // The pointer stays valid: new nodes only go into the innermost open container, so a parent's
    // vector does not grow while its child is still on the stack.
    Node* placed = place(std::move(n));
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    // The end of a container is the position just after its closing bracket was consumed.
    stack_.back()->end = cursor_->now;
    stack_.pop_back();
    return true;
  }
  bool add(Node n) {
    n.end = cursor_->now;
    place(std::move(n));
    return true;
  }
  bool add_number(Node n) {
    // The parser has already read the character after the number, so its end is the one before, on
    // the number's last character.
    n.end = cursor_->before;
    place(std::move(n));
    return true;
  }
  Node* place(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    Node* parent = stack_.back();
    if (parent->type == Node::Type::array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    // The key event comes just before its value, so the last pending key belongs to this member.
    parent->members.push_back(Member{std::move(pending_key_.back()), std::move(n)});
    pending_key_.pop_back();
    return &parent->members.back().value;
  }

  const Cursor* cursor_;
  Node root_;
  std::vector<Node*> stack_;
  std::vector<std::string> pending_key_;
  std::string error_;
};

/// Copies a parsed value into the tree, refusing, as the text reader does, anything nested
/// deeper than the limit. The copy recurses, but never more than the limit deep.
bool from_value(const nlohmann::json& v, Node& n, std::size_t depth = 0) {
  // Only containers count toward the depth, so kMaxDepth nested containers pass, the same limit
  // that TreeBuilder applies.
  if ((v.is_array() || v.is_object()) && ++depth > kMaxDepth)
    return false;
  switch (v.type()) {
  case nlohmann::json::value_t::null:
  // A discarded value reads as null.
  case nlohmann::json::value_t::discarded:
    break;
  case nlohmann::json::value_t::boolean:
    n.type = Node::Type::boolean;
    n.boolean = v.get<bool>();
    break;
  case nlohmann::json::value_t::number_integer:
    n.type = Node::Type::integer;
    n.integer = v.get<std::int64_t>();
    break;
  case nlohmann::json::value_t::number_unsigned:
    n.type = Node::Type::unsigned_integer;
    n.unsigned_integer = v.get<std::uint64_t>();
    break;
  case nlohmann::json::value_t::number_float:
    n.type = Node::Type::floating;
    // text stays empty, so read_f32 converts from the double with nearest_f32.
    n.floating = v.get<double>();
    break;
  case nlohmann::json::value_t::string:
    n.type = Node::Type::string;
    n.text = v.get<std::string>();
    break;
  case nlohmann::json::value_t::array:
  // A binary value becomes an empty array, because is_array is false for it.
  case nlohmann::json::value_t::binary:
    n.type = Node::Type::array;
    if (v.is_array()) {
      n.items.reserve(v.size());
      for (const auto& item : v)
        if (!from_value(item, n.items.emplace_back(), depth))
          return false;
    }
    break;
  case nlohmann::json::value_t::object:
    n.type = Node::Type::object;
    n.members.reserve(v.size());
    // nlohmann::json's default objects are std::map, holding one member per key in key order, so
    // this form cannot show a repeated key.
    for (const auto& [key, item] : v.items()) {
      Member& member = n.members.emplace_back(Member{key, Node{}});
      if (!from_value(item, member.value, depth))
        return false;
    }
    break;
  }
  return true;
}

/// What was found, in the words of the error texts.
std::string found(const Node& n) {
  switch (n.type) {
  case Node::Type::null:
    return "null";
  case Node::Type::boolean:
    return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
  case Node::Type::integer:
    return fmt::format("integer `{}`", n.integer);
  case Node::Type::unsigned_integer:
    // Signed and unsigned values are described with the same word.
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
  return "null";
}

/// Reads one tree into typed values; the first error wins and ends the reading.
class Reader {
public:
  explicit Reader(Form form) : form_(form) {}

  SettingsOrError read_record(const Node& n) {
    // Starting from the defaults, every field the input omits keeps its default value.
    Settings s = Settings::defaults();
    if (n.type == Node::Type::object) {
      std::vector<std::string> seen;
      for (const auto& [key, value] : n.members) {
        // Keys that are not record fields are ignored.
        if (!is_record_key(key))
          continue;
        // Only record keys are checked for repeats; an unknown key may appear any number of times.
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
          return fail(fmt::format("duplicate field `{}`", key), value);
        seen.push_back(key);
        if (!read_field(s, key, value))
          return error();
      }
    } else if (n.type == Node::Type::array) {
      // In the array form fields are positional in kRecordKeys order; a shorter array leaves the
      // remaining fields at their defaults.
      if (n.items.size() > kRecordKeys.size())
        return fail_length(n);
      for (std::size_t i = 0; i < n.items.size(); ++i)
        if (!read_field(s, kRecordKeys[i], n.items[i]))
          return error();
    } else {
      return fail(fmt::format("invalid type: {}, expected struct Settings", found(n)), n);
    }
    // The record is returned without normalisation; ranges and port rules stay as they were read.
    return {std::move(s), {}};
  }

private:
  static constexpr std::array<std::string_view, 10> kRecordKeys = {
      "sensitivity", "cooldownMs",      "volume", "enabled",   "detectionMode",
      "soundMode",   "customSoundPath", "bundle", "portRules", "hideSupportPrompt"};

  static bool is_record_key(std::string_view key) {
    return std::find(kRecordKeys.begin(), kRecordKeys.end(), key) != kRecordKeys.end();
  }

  SettingsOrError error() const { return {std::nullopt, error_}; }
  SettingsOrError fail(std::string message, const Node& where) {
    set_error(std::move(message), where);
    return error();
  }
  bool set_error(std::string message, const Node& where) {
    // The text form appends the value's end position; a parsed value has no positions.
    error_ = form_ == Form::text ? message + at(where.end) : std::move(message);
    return false;
  }
  /// "unknown variant `x`, expected ..." naming every variant of a table, in its order.
  template <class Row, std::size_t N>
  bool unknown_variant(const std::string& name, const Row (&rows)[N],
                       std::string_view Row::*variant, const Node& where) {
    std::string expected;
    if constexpr (N == 2) {
      // With two rows the message reads "`microphone` or `accelerometer`"; longer tables give "one
      // of `a`, `b`, ...".
      expected = fmt::format("`{}` or `{}`", rows[0].*variant, rows[1].*variant);
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < N; ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", rows[i].*variant);
    }
    return set_error(fmt::format("unknown variant `{}`, expected {}", name, expected), where);
  }
  /// An array with more elements than the target has fields.
  SettingsOrError fail_length(const Node& n) {
    set_length_error(n);
    return error();
  }
  bool set_length_error(const Node& n) {
    // In the text form, extra elements are reported as "trailing characters".
    if (form_ == Form::text)
      return set_error("trailing characters", n);
    return set_error(
        fmt::format("invalid length {}, expected fewer elements in array", n.items.size()), n);
  }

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
    // Callers pass only keys from kRecordKeys, so the only key left here is hideSupportPrompt.
    return read_bool(v, s.hideSupportPrompt);
  }

  bool read_f32(const Node& v, float& out) {
    switch (v.type) {
    case Node::Type::integer:
      // Integers convert to the nearest float, so 1 becomes 1.0F.
      out = static_cast<float>(v.integer);
      return true;
    case Node::Type::unsigned_integer:
      out = static_cast<float>(v.unsigned_integer);
      return true;
    case Node::Type::floating:
      // Rounding the decimal text straight to float avoids first rounding it to double.
      out = v.text.empty() ? nearest_f32(v.floating) : text_to_f32(v.text, v.floating);
      return true;
    default:
      return set_error(fmt::format("invalid type: {}, expected f32", found(v)), v);
    }
  }

  /// The nearest single-precision value of a number's text (no double rounding); beyond the
  /// range an infinity, below it a zero, each with the number's sign.
  static float text_to_f32(const std::string& text, double fallback) {
    float value = 0;
    // When from_chars reports out of range, value is left as is; the sign and the magnitude then
    // come from the text and the double. "1e50" gives infinity, and "-1e-50" gives -0.0F.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc())
      return value;
    const bool negative = !text.empty() && text.front() == '-';
    const bool huge = std::fabs(fallback) >= 1.0 || std::isinf(fallback);
    const float magnitude = huge ? std::numeric_limits<float>::infinity() : 0.0F;
    return negative ? -magnitude : magnitude;
  }

  bool read_u64(const Node& v, std::uint64_t& out) {
    switch (v.type) {
    case Node::Type::unsigned_integer:
      out = v.unsigned_integer;
      return true;
    case Node::Type::integer:
      // A negative integer is an invalid value, not an invalid type.
      if (v.integer >= 0) {
        out = static_cast<std::uint64_t>(v.integer);
        return true;
      }
      return set_error(fmt::format("invalid value: integer `{}`, expected u64", v.integer), v);
    // Any float is refused, even a whole number such as 750.0.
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
    payload = nullptr;
    if (v.type == Node::Type::string) {
      name = v.text;
      return true;
    }
    // The object form needs exactly one member; an empty object or one with two members fails.
    if (v.type == Node::Type::object && v.members.size() == 1) {
      name = v.members.front().key;
      payload = &v.members.front().value;
      return true;
    }
    // The text form reports every other shape with the same message.
    if (form_ == Form::text)
      return set_error("expected value", v);
    if (v.type == Node::Type::object)
      return set_error("invalid value: map, expected map with a single key", v);
    return set_error(fmt::format("invalid type: {}, expected string or map", found(v)), v);
  }

  /// A variant that carries nothing accepts only null as its object member's value.
  bool unit_payload(const Node* payload) {
    // Both an absent payload (the string form) and a null payload are accepted.
    if (payload && payload->type != Node::Type::null)
      return set_error(fmt::format("invalid type: {}, expected unit", found(*payload)), *payload);
    return true;
  }

  bool read_detection_mode(const Node& v, DetectionMode& out) {
    std::string name;
    const Node* payload = nullptr;
    if (!read_variant(v, name, payload))
      return false;
    const std::optional<DetectionMode> mode = find_detection_mode(name);
    if (!mode)
      return unknown_variant(name, kDetectionModes, &DetectionModeRow::name, v);
    out = *mode;
    return unit_payload(payload);
  }

  bool read_sound_mode(const Node& v, SoundMode& out) {
    std::string name;
    const Node* payload = nullptr;
    if (!read_variant(v, name, payload))
      return false;
    const auto match = std::find_if(std::begin(kSoundModes), std::end(kSoundModes),
                                    [&](const SoundModeRow& row) { return row.json_name == name; });
    if (match == std::end(kSoundModes))
      return unknown_variant(name, kSoundModes, &SoundModeRow::json_name, v);
    if (match->kind != SoundMode::Kind::custom) {
      if (!unit_payload(payload))
        return false;
      out = SoundMode::of(match->kind);
      return true;
    }
    // A bare "custom" string is refused, because this variant needs its path.
    if (!payload)
      return set_error("invalid type: unit variant, expected newtype variant", v);
    std::string path;
    if (!read_string(*payload, path))
      return false;
    out = SoundMode::custom(std::move(path));
    return true;
  }

  bool read_port_kind(const Node& v, PortKind& out) {
    std::string name;
    const Node* payload = nullptr;
    if (!read_variant(v, name, payload))
      return false;
    const auto match = std::find_if(std::begin(kPortKinds), std::end(kPortKinds),
                                    [&](const PortKindRow& row) { return row.name == name; });
    if (match == std::end(kPortKinds))
      return unknown_variant(name, kPortKinds, &PortKindRow::name, v);
    out = match->kind;
    return unit_payload(payload);
  }

  bool read_rules(const Node& v, std::vector<PortRule>& out) {
    if (v.type != Node::Type::array)
      return set_error(fmt::format("invalid type: {}, expected a sequence", found(v)), v);
    // The list replaces the old one whole and is not normalised, so missing or repeated kinds stay
    // as read.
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
    if (v.type == Node::Type::object) {
      // Keys outside the four are ignored, and each of the four must appear exactly once.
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
      for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (!seen[i])
          return set_error(fmt::format("missing field `{}`", kKeys[i]), v);
      return true;
    }
    if (v.type == Node::Type::array) {
      // An array needs exactly four elements in kKeys order; fewer and more give different
      // messages.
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

  Form form_;
  std::string error_;
};

} // namespace

SettingsOrError parse_settings_json(std::string_view text) {
  // A byte-order mark is not JSON white space; nlohmann would skip it silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return {std::nullopt, "expected value at line 1 column 1"};
  // nlohmann takes a NUL for the end of the text, which would let a file that a crash padded
  // with NUL bytes (or anything after one) load as if it ended there. JSON has no place for a
  // NUL, so the text is read only up to it and the NUL itself is then the error.
  const std::size_t nul = text.find('\0');
  // When there is no NUL, npos keeps the whole text.
  const std::string_view json_text = text.substr(0, nul);
  Cursor cursor;
  TreeBuilder builder(&cursor);
  CountingIterator first(json_text.data(), &cursor);
  // The end iterator only marks the stop position; it never advances.
  CountingIterator last(json_text.data() + json_text.size(), nullptr);
  const bool parsed = nlohmann::json::sax_parse(first, last, &builder);
  if (!parsed)
    return {std::nullopt,
            builder.error().empty() ? "invalid JSON" + at(cursor.now) : builder.error()};
  if (nul != std::string_view::npos) {
    // The position of the NUL, in the same counting as every other error.
    Position where = cursor.now;
    // cursor.now is on the last character consumed, so the NUL sits one column further; for "{}"
    // followed by a NUL, that is column 3.
    ++where.column;
    return {std::nullopt, "trailing characters" + at(where)};
  }
  // The text is valid JSON up to the end, so only the record rules can still fail.
  return Reader(Form::text).read_record(builder.take());
}

SettingsOrError deserialize_settings_value(const nlohmann::json& value) {
  Node tree;
  if (!from_value(value, tree))
    return {std::nullopt, std::string(kDepthExceeded)};
  return Reader(Form::value).read_record(tree);
}

std::string describe_found(const nlohmann::json& value) {
  // A container is described by its kind alone: no need to copy what is in it.
  if (value.is_array() || value.is_binary())
    return "sequence";
  if (value.is_object())
    return "map";
  Node scalar;
  // The return value is ignored because a scalar cannot exceed the depth.
  from_value(value, scalar);
  return found(scalar);
}

} // namespace thudwick
