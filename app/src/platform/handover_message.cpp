/*
 * Encodes what a later start hands over (its arguments and working folder) as one JSON line, and
 * reads such a line back as the bytes arrive. When the text is too long, the encoder drops fields
 * until it fits the size cap. The reader collects bytes up to the first line feed and refuses
 * anything over the cap, then parses with a callback that discards nested values.
 */
#include "platform/handover_message.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace thudwick {

namespace {

using json = nlohmann::json;

// The message is an object holding an array of strings: nothing deeper is ever read, so a
// nested value is dropped while it is parsed instead of being built.
constexpr int kMaxDepth = 2;

std::optional<SecondStart> parse_line(std::string_view line) {
  // Returning false discards the element. Deeper than two levels, only closing events are kept, so
  // for example an array inside an args entry is never built.
  const json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
    return depth <= kMaxDepth ||
           (event != json::parse_event_t::object_start &&
            event != json::parse_event_t::array_start && event != json::parse_event_t::value);
  };
  // The last argument turns off exceptions: malformed text yields a discarded value, which is not
  // an object, so the line is refused.
  const json message = json::parse(line, shallow, false);
  if (!message.is_object())
    return std::nullopt;
  SecondStart start;
  if (auto args = message.find("args"); args != message.end() && args->is_array())
    for (const auto& arg : *args)
      if (arg.is_string())
        start.args.push_back(arg.get<std::string>());
  if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string())
    start.cwd = cwd->get<std::string>();
  return start;
}

std::string dump(const json& message) {
  // Compact output. Bytes that are not valid UTF-8 are replaced instead of throwing, and a line
  // feed ends the message.
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

} // namespace

std::string encode_handover(const SecondStart& start) {
  std::string text = dump(json{{"args", start.args}, {"cwd", start.cwd}});
  // First the arguments are dropped, then the folder as well, so the result always fits the cap.
  if (text.size() > kMaxHandoverMessage)
    text = dump(json{{"args", json::array()}, {"cwd", start.cwd}});
  if (text.size() > kMaxHandoverMessage)
    text = dump(json{{"args", json::array()}, {"cwd", ""}});
  return text;
}

HandoverReader::State HandoverReader::feed(std::string_view bytes) {
  if (state_ != State::reading)
    return state_;
  const std::size_t end = bytes.find('\n');
  const std::size_t take = end == std::string_view::npos ? bytes.size() : end;
  // The +1 counts the line feed, so a message that fills kMaxHandoverMessage with its feed
  // included is still accepted.
  if (buffer_.size() + take + 1 > kMaxHandoverMessage) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    return state_ = State::refused;
  }
  buffer_.append(bytes.substr(0, take));
  if (end == std::string_view::npos)
    return state_;
  // Bytes after the line feed are ignored, and the buffer is freed whether or not the line parses.
  std::optional<SecondStart> start = parse_line(buffer_);
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (!start)
    return state_ = State::refused;
  start_ = std::move(*start);
  return state_ = State::done;
}

} // namespace thudwick
