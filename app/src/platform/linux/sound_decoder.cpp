// Which library decodes a clip, by what its first bytes say.
//
// libsndfile recognises MP3 only after it has looked for a Mac resource fork beside the file it
// was given: with virtual I/O there is no file, so it opens "._" and ".AppleDouble/" in the
// working folder, and where those exist (a folder another system has written to) every MP3
// fails to open. It does so for any content it does not know by its first bytes. So libsndfile
// only gets the kinds it knows by their first bytes, MPEG audio goes to libmpg123 (which
// libsndfile itself decodes MP3 with), and nothing else is tried: a play never touches a file.

#include "platform/linux/linux_platform.h"
#include "platform/linux/memory_decoders.h"
#include "platform/sound_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace thudwick {

std::int64_t BufferedMemoryReader::seek(std::int64_t offset, int whence) {
  std::int64_t target = 0;
  switch (whence) {
  case SEEK_SET:
    target = offset;
    break;
  case SEEK_CUR:
    target = position_ + offset;
    break;
  case SEEK_END:
    target = size() + offset;
    break;
  default:
    return -1;
  }
  if (target < 0)
    return -1;
  position_ = target;
  return position_;
}

std::int64_t BufferedMemoryReader::read(void* out, std::int64_t count) {
  auto* dest = static_cast<std::uint8_t*>(out);
  std::int64_t done = 0;
  while (done < count && position_ < size()) {
    const std::int64_t want = count - done;
    if (!buffered(position_)) {
      if (want >= static_cast<std::int64_t>(kDecoderReadBuffer)) {
        const std::int64_t n = std::min(want, size() - position_);
        std::memcpy(dest + done, data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        done += n;
        continue;
      }
      fill(position_);
    }
    const std::int64_t offset = position_ - buffer_start_;
    const std::int64_t n = std::min(want, buffer_length_ - offset);
    std::memcpy(dest + done, buffer_ + offset, static_cast<std::size_t>(n));
    position_ += n;
    done += n;
  }
  return done;
}

void BufferedMemoryReader::fill(std::int64_t at) {
  buffer_start_ = at;
  buffer_length_ = std::min(static_cast<std::int64_t>(kDecoderReadBuffer), size() - at);
  std::memcpy(buffer_, data() + at, static_cast<std::size_t>(buffer_length_));
}

Result<std::unique_ptr<Decoder>> open_decoder(SoundBytes bytes) {
  const SoundHeader header = read_sound_header(*bytes);
  switch (header.container) {
  case SoundContainer::mpeg:
    return open_mpg123_decoder(std::move(bytes), header.start);
  case SoundContainer::unknown:
    // libsndfile's own text for content it does not know.
    return failure(std::string("Format not recognised."));
  default:
    return open_sndfile_decoder(std::move(bytes));
  }
}

} // namespace thudwick
