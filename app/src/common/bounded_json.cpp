#include "common/bounded_json.h"

#include <utility>
#include <vector>

namespace thudwick {

namespace {

using json = nlohmann::json;

/// nlohmann's id for a number that does not fit a double.
constexpr int kOverflowErrorId = 406;
/// How many such numbers one call may carry before the whole call is refused: each one costs
/// another pass over the text.
constexpr int kMaxOverflows = 16;

/// SAX events without a tree: counts the depth and nothing else.
class DepthCheck {
public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit DepthCheck(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return ++depth_ <= max_depth_; }
  bool key(string_t&) { return true; }
  bool end_object() { return --depth_, true; }
  bool start_array(std::size_t) { return ++depth_ <= max_depth_; }
  bool end_array() { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

private:
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

/// Builds the arguments object from SAX events. A member whose value nests too deep is
/// written down as refused and the rest of it is passed over, so no tree deeper than the limit
/// is ever built.
class ArgumentsBuilder {
public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(number_integer_t value) { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(json(value)); }
  bool number_float(number_float_t value, const string_t& text) {
    add(json(value));
    if (is_member_value())
      number_texts_[member_] = text;
    return true;
  }
  bool string(string_t& value) { return add(json(std::move(value))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(string_t& name) {
    if (skipping_ != 0)
      return true;
    if (depth_ == 1)
      member_ = name;
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    if (ex.id == kOverflowErrorId && depth_ >= 1 && root_.is_object()) {
      overflow_token_ = token;
      overflow_end_ = position;
      overflow_member_ = member_;
    }
    return false;
  }

  json& root() { return root_; }
  std::map<std::string, std::string, std::less<>>& refused() { return refused_; }
  std::map<std::string, std::string, std::less<>>& number_texts() { return number_texts_; }
  /// After a failed parse: the number that overflowed and the member holding it, if that was
  /// the cause.
  const std::optional<std::string>& overflow_token() const { return overflow_token_; }
  const std::string& overflow_member() const { return overflow_member_; }
  /// How far the parser had read when the number overflowed.
  std::size_t overflow_end() const { return overflow_end_; }

private:
  /// A value arriving now is a member of the arguments object itself.
  bool is_member_value() const { return depth_ == 1 && skipping_ == 0 && root_.is_object(); }

  bool open(json container) {
    // A member given again replaces the earlier value, and with it any number text.
    if (is_member_value())
      number_texts_.erase(member_);
    ++depth_;
    if (skipping_ != 0)
      return true;
    // The arguments object is level 1; each member's value may nest the full limit below it.
    if (depth_ > kMaxJsonDepth + 1) {
      if (!root_.is_object())
        return false;
      refused_.emplace(member_, std::string(kDepthExceeded));
      skipping_ = depth_;
      return true;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    if (skipping_ != 0) {
      if (depth_ == skipping_)
        skipping_ = 0;
      --depth_;
      return true;
    }
    --depth_;
    stack_.pop_back();
    return true;
  }
  bool add(json value) {
    if (is_member_value())
      number_texts_.erase(member_);
    if (skipping_ == 0)
      place(std::move(value));
    return true;
  }
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    json& slot = (*parent)[key_];
    slot = std::move(value);
    return &slot;
  }

  json root_;
  std::vector<json*> stack_;
  std::size_t depth_ = 0;
  std::size_t skipping_ = 0; // the depth at which a refused value began, while passing over it
  std::string key_;
  std::string member_; // the member of the arguments object being read
  std::map<std::string, std::string, std::less<>> refused_;
  std::map<std::string, std::string, std::less<>> number_texts_;
  std::optional<std::string> overflow_token_;
  std::string overflow_member_;
  std::size_t overflow_end_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Moves `at` past the string literal that starts there.
bool skip_string(std::string_view t, std::size_t& at) {
  if (at >= t.size() || t[at] != '"')
    return false;
  for (++at; at < t.size(); ++at) {
    if (t[at] == '\\')
      ++at;
    else if (t[at] == '"')
      return ++at, true;
  }
  return false;
}

/// Moves `at` past the value that starts there, counting brackets instead of recursing.
bool skip_value(std::string_view t, std::size_t& at) {
  if (at >= t.size())
    return false;
  if (t[at] == '"')
    return skip_string(t, at);
  if (t[at] != '{' && t[at] != '[') {
    const std::size_t start = at;
    while (at < t.size() && !is_space(t[at]) && t[at] != ',' && t[at] != '}' && t[at] != ']')
      ++at;
    return at > start;
  }
  std::size_t depth = 0;
  while (at < t.size()) {
    const char c = t[at];
    if (c == '"') {
      if (!skip_string(t, at))
        return false;
      continue;
    }
    if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0)
        return ++at, true;
    }
    ++at;
  }
  return false;
}

std::string without_spaces(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t at = 0; at < t.size();) {
    if (t[at] == '"') {
      const std::size_t start = at;
      if (!skip_string(t, at))
        at = t.size();
      out.append(t.substr(start, at - start));
    } else {
      if (!is_space(t[at]))
        out.push_back(t[at]);
      ++at;
    }
  }
  return out;
}

std::optional<std::string> key_of(std::string_view literal) {
  if (literal.find('\\') == std::string_view::npos)
    return std::string(literal.substr(1, literal.size() - 2));
  json decoded = json::parse(literal, nullptr, false);
  if (!decoded.is_string())
    return std::nullopt;
  return decoded.get<std::string>();
}

} // namespace

CallArguments read_call_arguments(std::string_view text) {
  // nlohmann stops at a NUL as if the text ended there; JSON has no place for one.
  if (text.find('\0') != std::string_view::npos)
    return {};
  std::map<std::string, std::string, std::less<>> out_of_range;
  std::string patched; // the text with each number that overflowed replaced, once there is one
  std::string_view current = text;
  for (int pass = 0; pass <= kMaxOverflows; ++pass) {
    ArgumentsBuilder builder;
    if (json::sax_parse(current.begin(), current.end(), &builder)) {
      if (!builder.root().is_object())
        return {};
      CallArguments args;
      args.ok = true;
      args.refused = std::move(builder.refused());
      args.refused.merge(out_of_range);
      for (const auto& [key, reason] : args.refused) {
        builder.root().erase(key);
        builder.number_texts().erase(key);
      }
      args.number_texts = std::move(builder.number_texts());
      args.object = std::move(builder.root());
      return args;
    }
    if (!builder.overflow_token())
      return {};
    // Refuse the member and read on with a number in its place, so that the arguments before
    // and after it are still read and each command reports the first bad one in its own order.
    const std::string& token = *builder.overflow_token();
    const std::size_t at = current.rfind(token, builder.overflow_end());
    if (at == std::string_view::npos)
      return {};
    out_of_range.emplace(builder.overflow_member(), std::string(kNumberOutOfRange));
    std::string next;
    next.reserve(current.size());
    next.append(current.substr(0, at));
    next.push_back('0');
    next.append(current.substr(at + token.size()));
    patched = std::move(next);
    current = patched;
  }
  return {};
}

bool is_bounded_json(std::string_view text, std::size_t max_depth) {
  if (text.find('\0') != std::string_view::npos)
    return false;
  DepthCheck check(max_depth);
  return json::sax_parse(text.begin(), text.end(), &check);
}

std::optional<std::string> member_text(std::string_view t, std::string_view key) {
  std::size_t at = 0;
  auto spaces = [&] {
    while (at < t.size() && is_space(t[at]))
      ++at;
  };
  spaces();
  if (at >= t.size() || t[at] != '{')
    return std::nullopt;
  ++at;
  std::optional<std::string> found;
  for (;;) {
    spaces();
    if (at >= t.size())
      return std::nullopt;
    if (t[at] == '}')
      return found;
    if (t[at] == ',') {
      ++at;
      continue;
    }
    const std::size_t key_start = at;
    if (!skip_string(t, at))
      return std::nullopt;
    const auto name = key_of(t.substr(key_start, at - key_start));
    spaces();
    if (at >= t.size() || t[at] != ':')
      return std::nullopt;
    ++at;
    spaces();
    const std::size_t value_start = at;
    if (!skip_value(t, at))
      return std::nullopt;
    if (name && *name == key)
      found = without_spaces(t.substr(value_start, at - value_start));
  }
}

} // namespace thudwick
