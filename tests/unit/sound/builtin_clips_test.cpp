// The committed clips of the built-in packs, as the build reads them: the packs look clips up by
// name, so each folder holds exactly its numbered MP3 files.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace thudwick {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = THUDWICK_SOURCE_DIR;

struct Pack {
  const char* name;
  int clips;
};

TEST(MediaFiles, EveryPackHoldsExactlyItsNamedClipsAsMp3Files) {
  const Pack packs[] = {{"sexy", 60},     {"halo", 9},       {"pain", 10},
                        {"combo_hit", 5}, {"evil_laugh", 4}, {"fart", 4}};
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack.name);
    const fs::path folder = kSource / "app" / "sounds" / pack.name;
    std::vector<std::string> expected;
    for (int n = 1; n <= pack.clips; ++n)
      expected.push_back(std::string(pack.name) + "-sound-" + std::to_string(n) + ".mp3");
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename().string());
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    for (const auto& name : found) {
      SCOPED_TRACE(name);
      const std::string clip = test::read_file(folder / name);
      EXPECT_GE(clip.size(), 4u * 1024);
      EXPECT_LE(clip.size(), 75u * 1024);
      ASSERT_GE(clip.size(), 3u);
      const bool id3 = clip.compare(0, 3, "ID3") == 0;
      const bool frame_sync =
          std::uint8_t(clip[0]) == 0xFF && (std::uint8_t(clip[1]) & 0xE0) == 0xE0;
      EXPECT_TRUE(id3 || frame_sync) << "neither an ID3 tag nor an MPEG audio frame";
    }
  }
}

} // namespace
} // namespace thudwick
