// The header check and the decoder take the bytes of any file a user drops into a sound folder.
// Where the check says MPEG audio begins there is a frame header, and the check finds the same
// frame when the bytes begin there; content the check does not know no decoder opens; whatever
// opens decodes to its end, or to a bounded amount, without fault.
#include "fuzz_check.h"
#include "platform/linux/linux_platform.h"
#include "platform/sound_header.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using thudwick::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thudwick;
  const std::span<const std::uint8_t> bytes(data, size);
  const SoundHeader header = read_sound_header(bytes);
  if (header.container == SoundContainer::mpeg) {
    check(header.start + 4 <= size);
    check(bytes[header.start] == 0xFF && (bytes[header.start + 1] & 0xE0U) == 0xE0U);
    check(header.format.has_value());
    const SoundHeader again = read_sound_header(bytes.subspan(header.start));
    check(again.container == SoundContainer::mpeg && again.start == 0 &&
          again.format == header.format);
  } else {
    check(header.start == 0);
  }

  auto opened = open_decoder(share_bytes(bytes));
  if (header.container == SoundContainer::unknown) {
    check(!opened && opened.error() == "Format not recognised.");
    return 0;
  }
  if (!opened)
    return 0;
  auto& decoder = *opened.value();
  const AudioFormat format = decoder.format();
  check(format.sample_rate > 0 && format.channels > 0);
  std::vector<float> out(1024 * static_cast<std::size_t>(format.channels));
  for (int reads = 0; reads < 64; ++reads) {
    const std::size_t frames = decoder.read(out);
    check(frames * static_cast<std::size_t>(format.channels) <= out.size());
    if (frames == 0)
      break;
  }
  return 0;
}
