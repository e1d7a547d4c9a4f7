#pragma once
// The message a later start of the program hands to the running instance: its command line and
// working folder, as one line of JSON ({"args": [...], "cwd": "..."} and a line feed). The
// reader takes the bytes of one connection as they come and never holds more than one message.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace thudwick {

/// What a later start hands over.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const SecondStart&) const = default;
};

/// The most bytes one hand-over message may take, its line feed included.
inline constexpr std::size_t kMaxHandoverMessage = std::size_t{64} * 1024;

/// The message for `start`, never longer than kMaxHandoverMessage: when the command line does
/// not fit, it is left out (the running instance shows its window whatever the arguments).
/// Bytes that are not UTF-8 are replaced, so any command line can be sent.
std::string encode_handover(const SecondStart& start);

/// One connection's message, read as its bytes arrive.
class HandoverReader {
public:
  enum class State {
    reading, // no line feed yet
    done,    // a whole message was read; start() holds it
    refused, // too long, or not a message: the connection is dropped
  };

  /// Takes the next bytes; once done or refused, further bytes change nothing.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  const SecondStart& start() const { return start_; }

private:
  std::string buffer_;
  State state_ = State::reading;
  SecondStart start_;
};

} // namespace thudwick
