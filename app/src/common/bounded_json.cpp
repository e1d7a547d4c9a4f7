#include "common/bounded_json.h"

#include "common/numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <utility>

namespace thudwick {

namespace {

using json = nlohmann::json;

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
    if (skipping_ == 0 && !stack_.empty())
      note_text(value, text);
    return add(json(value));
  }
  bool string(string_t& value) { return add(json(std::move(value))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(string_t& name) {
    if (skipping_ != 0)
      return true;
    if (depth_ == 1)
      member_ = name;
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  json& root() { return root_; }
  std::map<std::string, std::string, std::less<>>& refused() { return refused_; }
  JsonNumberTexts& number_texts() { return number_texts_; }

private:
  bool open(json container) {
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
    keys_.emplace_back();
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
    keys_.pop_back();
    return true;
  }
  bool add(json value) {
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
    json& slot = (*parent)[keys_.back()];
    slot = std::move(value);
    return &slot;
  }

  /// Keeps the text of a number about to be placed where rounding it differs from rounding its
  /// double. A number placed where an earlier one was (a key given again) takes the place of its
  /// text too, so a text left behind is dropped.
  void note_text(double value, const std::string& text) {
    const bool differs = std::bit_cast<std::uint32_t>(nearest_f32_of_text(text, value)) !=
                         std::bit_cast<std::uint32_t>(nearest_f32(value));
    if (!differs && number_texts_.empty())
      return;
    std::string pointer = next_pointer();
    if (differs)
      number_texts_.insert_or_assign(std::move(pointer), text);
    else if (const auto it = number_texts_.find(pointer); it != number_texts_.end())
      number_texts_.erase(it);
  }
  /// The JSON Pointer of the value that arrives next.
  std::string next_pointer() const {
    std::string pointer;
    for (std::size_t level = 0; level < stack_.size(); ++level) {
      const json& container = *stack_[level];
      if (container.is_object()) {
        append_json_pointer(pointer, keys_[level]);
        continue;
      }
      // An open array holds the array below it as its last element; the innermost one is about
      // to get its next.
      const std::size_t index = level + 1 < stack_.size() ? container.size() - 1 : container.size();
      append_json_pointer(pointer, std::to_string(index));
    }
    return pointer;
  }

  json root_;
  std::vector<json*> stack_;
  std::vector<std::string> keys_; // per open container, the key last read in it
  std::size_t depth_ = 0;
  std::size_t skipping_ = 0; // the depth at which a refused value began, while passing over it
  std::string member_;       // the member of the arguments object being read
  std::map<std::string, std::string, std::less<>> refused_;
  JsonNumberTexts number_texts_;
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// True when `t` is one JSON number (nothing before or after it) whose value is beyond the range
/// of a double, which nlohmann's parser refuses.
bool beyond_double(std::string_view t) {
  // Exponents are counted up to here: far beyond any double, and far from overflowing.
  constexpr std::int64_t kExponentCap = 1'000'000'000'000;
  std::size_t at = 0;
  if (t[at] == '-')
    ++at;
  const std::size_t int_start = at;
  if (at == t.size() || !is_digit(t[at]))
    return false;
  if (t[at] == '0')
    ++at;
  else
    while (at < t.size() && is_digit(t[at]))
      ++at;
  const std::size_t int_end = at;
  std::size_t frac_start = at;
  std::size_t frac_end = at;
  if (at < t.size() && t[at] == '.') {
    frac_start = ++at;
    while (at < t.size() && is_digit(t[at]))
      ++at;
    frac_end = at;
    if (frac_end == frac_start)
      return false;
  }
  std::int64_t exponent = 0;
  if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
    ++at;
    const bool negative = at < t.size() && t[at] == '-';
    if (at < t.size() && (t[at] == '-' || t[at] == '+'))
      ++at;
    const std::size_t digits = at;
    for (; at < t.size() && is_digit(t[at]); ++at)
      exponent = std::min(exponent * 10 + (t[at] - '0'), kExponentCap);
    if (at == digits)
      return false;
    if (negative)
      exponent = -exponent;
  }
  if (at != t.size())
    return false;
  // The power of ten of the first significant digit.
  std::int64_t power = 0;
  if (t[int_start] != '0') {
    power = static_cast<std::int64_t>(int_end - int_start) - 1;
  } else {
    const std::size_t first = t.find_first_not_of('0', frac_start);
    if (first >= frac_end)
      return false; // a zero
    power = -static_cast<std::int64_t>(first - frac_start) - 1;
  }
  power += exponent;
  if (power != 308)
    return power > 308;
  // The largest double is 1.797...e308: here only the digits can tell.
  double value = 0;
  return std::from_chars(t.data(), t.data() + t.size(), value).ec == std::errc::result_out_of_range;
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

WideNumberText::WideNumberText(std::string_view text) : original_(text) {
  std::size_t ordinal = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      if (!skip_string(text, at))
        break;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++at;
      continue;
    }
    // Outside strings, a run of these characters is one number in any text the parser takes.
    const std::size_t start = at;
    while (at < text.size() && is_number_char(text[at]))
      ++at;
    const std::string_view number = text.substr(start, at - start);
    if (beyond_double(number)) {
      if (replaced_.empty())
        patched_ = std::string(text);
      // Such a number has at least five characters ("2e308"): room for "0e0" and a sign.
      std::size_t put = start;
      if (number.front() == '-')
        patched_[put++] = '-';
      patched_[put++] = '0';
      patched_[put++] = 'e';
      std::fill(patched_.begin() + static_cast<std::ptrdiff_t>(put),
                patched_.begin() + static_cast<std::ptrdiff_t>(at), '0');
      replaced_.push_back(Replaced{ordinal, start, number.size()});
    }
    ++ordinal;
  }
}

CallArguments read_call_arguments(std::string_view text) {
  // nlohmann stops at a NUL as if the text ended there; JSON has no place for one.
  if (text.find('\0') != std::string_view::npos)
    return {};
  const WideNumberText wide(text);
  ArgumentsBuilder builder;
  auto events = wide.events(builder);
  if (!json::sax_parse(wide.text().begin(), wide.text().end(), &events) ||
      !builder.root().is_object())
    return {};
  CallArguments args;
  args.ok = true;
  args.refused = std::move(builder.refused());
  JsonNumberTexts& texts = builder.number_texts();
  for (const auto& [key, reason] : args.refused) {
    builder.root().erase(key);
    // With the member go the texts of its numbers: its own pointer and those below it.
    std::string pointer;
    append_json_pointer(pointer, key);
    for (auto it = texts.lower_bound(pointer);
         it != texts.end() && it->first.starts_with(pointer);) {
      if (it->first.size() == pointer.size() || it->first[pointer.size()] == '/')
        it = texts.erase(it);
      else
        ++it;
    }
  }
  args.number_texts = std::move(texts);
  args.object = std::move(builder.root());
  return args;
}

bool is_bounded_json(std::string_view text, std::size_t max_depth) {
  if (text.find('\0') != std::string_view::npos)
    return false;
  const WideNumberText wide(text);
  DepthCheck check(max_depth);
  auto events = wide.events(check);
  return json::sax_parse(wide.text().begin(), wide.text().end(), &events);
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
