// The program's platform: every factory is there, and those that need no sound server make
// their backend.

#include "platform/linux/linux_platform.h"
#include "support/wav_clips.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

TEST(LinuxPlatform, EveryFactoryIsSetAndTheLocalOnesMakeTheirBackend) {
  const Platform platform = linux_platform();
  const struct {
    const char* name;
    bool set;
  } members[] = {
      {"open_decoder", static_cast<bool>(platform.open_decoder)},
      {"open_audio_output", static_cast<bool>(platform.open_audio_output)},
      {"accelerometers", static_cast<bool>(platform.accelerometers)},
      {"audio_input", static_cast<bool>(platform.audio_input)},
      {"port_notifications", static_cast<bool>(platform.port_notifications)},
      {"power_status", static_cast<bool>(platform.power_status)},
      {"wmi", static_cast<bool>(platform.wmi)},
  };
  for (const auto& member : members)
    EXPECT_TRUE(member.set) << member.name;
  ASSERT_TRUE(platform.open_decoder && platform.accelerometers && platform.audio_input &&
              platform.port_notifications && platform.power_status && platform.wmi);

  auto decoder = platform.open_decoder(share_bytes(test::level_wav(0.5F, 480, 2, 44100)));
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder.value()->format(), (AudioFormat{44100, 2}));
  EXPECT_TRUE(platform.accelerometers());
  EXPECT_TRUE(platform.audio_input());
  EXPECT_TRUE(platform.port_notifications());
  EXPECT_TRUE(platform.power_status());
  EXPECT_TRUE(platform.wmi());
}

} // namespace
} // namespace thudwick
