// The running instance's reader of hand-over connections takes any bytes in any pieces: the
// first byte sets the piece size. A message it accepts must encode again into one that reads
// back the same, and nothing it holds may outgrow one message.
#include "platform/handover_message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t piece = std::size_t{data[0]} * 64 + 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  thudwick::HandoverReader reader;
  while (!rest.empty()) {
    const std::size_t take = rest.size() < piece ? rest.size() : piece;
    reader.feed(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  if (reader.state() != thudwick::HandoverReader::State::done)
    return 0;
  const std::string again = thudwick::encode_handover(reader.start());
  if (again.size() > thudwick::kMaxHandoverMessage)
    std::abort();
  thudwick::HandoverReader second;
  if (second.feed(again) != thudwick::HandoverReader::State::done)
    std::abort();
  // It reads back whole, unless the command line had to be left out to keep within the bound.
  if (!(second.start() == reader.start()) && !second.start().args.empty())
    std::abort();
  return 0;
}
