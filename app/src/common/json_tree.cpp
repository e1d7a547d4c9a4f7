#include "common/json_tree.h"

#include "common/bounded_json.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <iterator>
#include <utility>

namespace thudwick {

namespace {

/// Where the parser is, and where it was one character earlier: a number is only known to have
/// ended once the character after it has been read.
struct Cursor {
  JsonPosition now;
  JsonPosition before;
};

/// Input iterator that counts lines and columns as the parser consumes the text.
class CountingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    if (cursor_) {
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
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
  const char* at_;
  Cursor* cursor_;
};

/// Builds the tree from SAX events.
class TreeBuilder {
public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(const Cursor* cursor) : cursor_(cursor) {}

  bool null() { return add(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode n;
    n.type = JsonNode::Type::boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t value) {
    JsonNode n;
    n.type = JsonNode::Type::integer;
    n.integer = value;
    return add_number(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) {
    JsonNode n;
    n.type = JsonNode::Type::unsigned_integer;
    n.unsigned_integer = value;
    return add_number(std::move(n));
  }
  bool number_float(number_float_t value, const string_t& text) {
    JsonNode n;
    n.type = JsonNode::Type::floating;
    n.floating = value;
    n.text = text;
    return add_number(std::move(n));
  }
  bool string(string_t& value) {
    JsonNode n;
    n.type = JsonNode::Type::string;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonNode::Type::object); }
  bool key(string_t& name) {
    pending_key_.push_back(std::move(name));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Type::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text begins "[json.exception.parse_error.N] parse error at line L, column C: ";
    // keep only the description and add our own position, as every other error has.
    std::string what = ex.what();
    const auto colon = what.find(": ");
    if (colon != std::string::npos)
      what = what.substr(colon + 2);
    error_ = what + json_position_suffix(cursor_->now);
    return false;
  }

  const std::string& error() const { return error_; }
  JsonNode take() { return std::move(root_); }

private:
  bool open(JsonNode::Type type) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = std::string(kDepthExceeded) + json_position_suffix(cursor_->now);
      return false;
    }
    JsonNode n;
    n.type = type;
    JsonNode* placed = place(std::move(n));
    stack_.push_back(placed);
    return true;
  }
  bool close() {
    stack_.back()->end = cursor_->now;
    stack_.pop_back();
    return true;
  }
  bool add(JsonNode n) {
    n.end = cursor_->now;
    place(std::move(n));
    return true;
  }
  bool add_number(JsonNode n) {
    n.end = cursor_->before;
    place(std::move(n));
    return true;
  }
  JsonNode* place(JsonNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    JsonNode* parent = stack_.back();
    if (parent->type == JsonNode::Type::array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.push_back(JsonMember{std::move(pending_key_.back()), std::move(n)});
    pending_key_.pop_back();
    return &parent->members.back().value;
  }

  const Cursor* cursor_;
  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::vector<std::string> pending_key_;
  std::string error_;
};

/// The number texts a copy gives its floats, and the JSON Pointer of the value being copied,
/// kept only while there are texts to look up.
struct NumberTextLookup {
  const JsonNumberTexts& texts;
  std::string pointer;
};

bool copy_value(const nlohmann::json& v, JsonNode& n, std::size_t depth, NumberTextLookup& lookup);

/// Copies a member or element of a value, its step added to the pointer for the while.
bool copy_below(std::string_view step, const nlohmann::json& v, JsonNode& n, std::size_t depth,
                NumberTextLookup& lookup) {
  if (lookup.texts.empty())
    return copy_value(v, n, depth, lookup);
  const std::size_t length = lookup.pointer.size();
  append_json_pointer(lookup.pointer, step);
  const bool copied = copy_value(v, n, depth, lookup);
  lookup.pointer.resize(length);
  return copied;
}

bool copy_value(const nlohmann::json& v, JsonNode& n, std::size_t depth, NumberTextLookup& lookup) {
  if ((v.is_array() || v.is_object()) && ++depth > kMaxJsonDepth)
    return false;
  switch (v.type()) {
  case nlohmann::json::value_t::null:
  case nlohmann::json::value_t::discarded:
    break;
  case nlohmann::json::value_t::boolean:
    n.type = JsonNode::Type::boolean;
    n.boolean = v.get<bool>();
    break;
  case nlohmann::json::value_t::number_integer:
    n.type = JsonNode::Type::integer;
    n.integer = v.get<std::int64_t>();
    break;
  case nlohmann::json::value_t::number_unsigned:
    n.type = JsonNode::Type::unsigned_integer;
    n.unsigned_integer = v.get<std::uint64_t>();
    break;
  case nlohmann::json::value_t::number_float:
    n.type = JsonNode::Type::floating;
    n.floating = v.get<double>();
    if (const auto text = lookup.texts.find(lookup.pointer); text != lookup.texts.end())
      n.text = text->second;
    break;
  case nlohmann::json::value_t::string:
    n.type = JsonNode::Type::string;
    n.text = v.get<std::string>();
    break;
  case nlohmann::json::value_t::array:
  case nlohmann::json::value_t::binary:
    n.type = JsonNode::Type::array;
    if (v.is_array()) {
      n.items.reserve(v.size());
      std::size_t index = 0;
      for (const auto& item : v)
        if (!copy_below(std::to_string(index++), item, n.items.emplace_back(), depth, lookup))
          return false;
    }
    break;
  case nlohmann::json::value_t::object:
    n.type = JsonNode::Type::object;
    n.members.reserve(v.size());
    for (const auto& [key, item] : v.items()) {
      JsonMember& member = n.members.emplace_back(JsonMember{key, JsonNode{}});
      if (!copy_below(key, item, member.value, depth, lookup))
        return false;
    }
    break;
  }
  return true;
}

} // namespace

void append_json_pointer(std::string& pointer, std::string_view step) {
  pointer.push_back('/');
  for (const char c : step) {
    if (c == '~')
      pointer += "~0";
    else if (c == '/')
      pointer += "~1";
    else
      pointer.push_back(c);
  }
}

std::string json_position_suffix(const JsonPosition& position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

Result<JsonNode> parse_json_tree(std::string_view text) {
  // A byte-order mark is not JSON white space; nlohmann would skip it silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    return failure(std::string("expected value at line 1 column 1"));
  // nlohmann takes a NUL for the end of the text, which would let a file that a crash padded
  // with NUL bytes (or anything after one) load as if it ended there. JSON has no place for a
  // NUL, so the text is read only up to it and the NUL itself is then the error.
  const std::size_t nul = text.find('\0');
  const std::string_view json_text = text.substr(0, nul);
  // Its numbers are replaced without moving anything, so the positions are the text's own.
  const WideNumberText wide(json_text);
  Cursor cursor;
  TreeBuilder builder(&cursor);
  auto events = wide.events(builder);
  CountingIterator first(wide.text().data(), &cursor);
  CountingIterator last(wide.text().data() + wide.text().size(), nullptr);
  const bool parsed = nlohmann::json::sax_parse(first, last, &events);
  if (!parsed)
    return failure(builder.error().empty() ? "invalid JSON" + json_position_suffix(cursor.now)
                                           : builder.error());
  if (nul != std::string_view::npos) {
    // The position of the NUL, in the same counting as every other error.
    JsonPosition where = cursor.now;
    ++where.column;
    return failure("trailing characters" + json_position_suffix(where));
  }
  return builder.take();
}

bool json_tree_from_value(const nlohmann::json& value, JsonNode& node, const JsonNumberTexts& texts,
                          std::string_view pointer) {
  NumberTextLookup lookup{texts, texts.empty() ? std::string() : std::string(pointer)};
  return copy_value(value, node, 0, lookup);
}

} // namespace thudwick
