// The hand-over message: what a later start writes, and what the running instance makes of
// the bytes of one connection, however they arrive.

#include "platform/handover_message.h"

#include <gtest/gtest.h>

#include <optional>

namespace thudwick {
namespace {

using State = HandoverReader::State;

// Builds depth opening brackets followed by as many closing ones; for example, nested(2) is
// "[[]]".
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(HandoverReader, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    State state;
    std::optional<SecondStart> start;
  };
  // Exactly the limit in bytes with no line end; since no line end has come by the time the limit
  // is reached, the reader refuses it.
  const std::string big_line(kMaxHandoverMessage, ' ');
  // A message is one JSON object ended by a line feed, and its pieces are joined across feed calls
  // until the line feed arrives. Only the first line is read: args keeps just its string members,
  // cwd becomes empty unless it is a string, and unknown keys are ignored. Anything that is not a
  // valid UTF-8 object is refused. Eighty pieces of 1024 bytes with no line end are also refused,
  // so the limit counts bytes across feeds.
  const Case cases[] = {
      {"one message",
       {R"({"args":["thudwick","-x"],"cwd":"/home"})"
        "\n"},
       State::done,
       SecondStart{{"thudwick", "-x"}, "/home"}},
      {"split anywhere",
       {R"({"args":["thu)", R"(dwick"],"cw)", R"(d":"/"})", "\n"},
       State::done,
       SecondStart{{"thudwick"}, "/"}},
      {"bytes after the message are not read",
       {"{\"cwd\":\"/a\"}\n{\"cwd\":\"/b\"}\n", "junk"},
       State::done,
       SecondStart{{}, "/a"}},
      {"no line end yet", {R"({"args":[],"cwd":"/"})"}, State::reading, std::nullopt},
      {"members of the wrong type are left out",
       {R"({"args":["a",1,null,["b"],{"c":"d"},"e"],"cwd":7,"other":true})"
        "\n"},
       State::done,
       SecondStart{{"a", "e"}, ""}},
      {"not JSON", {"hello\n"}, State::refused, std::nullopt},
      {"not an object", {"[\"thudwick\"]\n"}, State::refused, std::nullopt},
      {"empty line", {"\n"}, State::refused, std::nullopt},
      {"not UTF-8", {"{\"cwd\":\"\xff\"}\n"}, State::refused, std::nullopt},
      // Deep values are dropped while they are read, never built.
      {"deep nesting inside",
       {"{\"args\":" + nested(30000) + ",\"cwd\":\"/\"}\n"},
       State::done,
       SecondStart{{}, "/"}},
      {"deep nesting alone", {nested(30000) + "\n"}, State::refused, std::nullopt},
      {"too long without a line end", {big_line}, State::refused, std::nullopt},
      {"too long in many pieces", std::vector<std::string>(80, std::string(1024, 'x')),
       State::refused, std::nullopt},
  };
  for (const Case& c : cases) {
    HandoverReader reader;
    for (const auto& chunk : c.chunks)
      reader.feed(chunk);
    EXPECT_EQ(reader.state(), c.state) << c.what;
    // start() is checked only for the cases that expect one; refused and still-reading cases have
    // no start to compare.
    if (c.start) {
      EXPECT_EQ(reader.start(), *c.start) << c.what;
    }
  }
}

TEST(HandoverMessage, EveryStartEncodesToOneMessageThatReadsBack) {
  // Twice the limit, so a single argument or folder of this length can never fit in one message.
  const std::string long_arg(2 * kMaxHandoverMessage, 'a');
  // Encoding never fails. Bytes that are not UTF-8 come back as the UTF-8 replacement character. A
  // command line too long to fit is dropped while the folder is kept, and if the folder alone is
  // too long both are dropped.
  const struct {
    const char* what;
    SecondStart start;
    SecondStart read_back;
  } cases[] = {
      {"plain",
       {{"thudwick", "--flag", "two words"}, "/home/u"},
       {{"thudwick", "--flag", "two words"}, "/home/u"}},
      {"quotes, line feeds and controls",
       {{"a\"b\\c\nd\te\x01"}, "/x\ny"},
       {{"a\"b\\c\nd\te\x01"}, "/x\ny"}},
      {"bytes that are not UTF-8",
       {{"\xff"
         "ab"},
        "/\xfe"},
       {{"\xEF\xBF\xBD"
         "ab"},
        "/\xEF\xBF\xBD"}},
      {"a command line too long to send", {{"thudwick", long_arg}, "/kept"}, {{}, "/kept"}},
      {"even the folder too long", {{}, long_arg}, {{}, ""}},
  };
  for (const auto& c : cases) {
    const std::string text = encode_handover(c.start);
    // The limit covers the whole encoded text, final line feed included.
    EXPECT_LE(text.size(), kMaxHandoverMessage) << c.what;
    ASSERT_EQ(text.find('\n'), text.size() - 1) << c.what << ": one line, ended";
    HandoverReader reader;
    // Quotes, line feeds and control characters are escaped inside the JSON, so the reader reaches
    // done on the single line feed at the end.
    EXPECT_EQ(reader.feed(text), State::done) << c.what;
    EXPECT_EQ(reader.start(), c.read_back) << c.what;
  }
}

} // namespace
} // namespace thudwick
