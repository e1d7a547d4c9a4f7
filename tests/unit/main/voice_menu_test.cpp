// The voice check marks: exactly the item of the mode is checked, custom checks none.

#include "command_fixture.h"

#include "main/voice_menu.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using test::RecordingCheckItem;

TEST(SyncVoiceMenu, ChecksExactlyTheModesItem) {
  struct Case {
    SoundMode mode;
    std::vector<bool> marks;
  };
  // There are seven items in a fixed order, sexy through shuffle. A built-in mode checks only its
  // own item, and any custom mode, even with an empty path, checks none.
  const Case cases[] = {
      {SoundMode::sexy(), {true, false, false, false, false, false, false}},
      {SoundMode::of(SoundMode::Kind::halo), {false, true, false, false, false, false, false}},
      {SoundMode::of(SoundMode::Kind::pain), {false, false, true, false, false, false, false}},
      {SoundMode::of(SoundMode::Kind::comboHit), {false, false, false, true, false, false, false}},
      {SoundMode::of(SoundMode::Kind::evilLaugh), {false, false, false, false, true, false, false}},
      {SoundMode::of(SoundMode::Kind::fart), {false, false, false, false, false, true, false}},
      {SoundMode::of(SoundMode::Kind::shuffle), {false, false, false, false, false, false, true}},
      {SoundMode::custom("/x"), std::vector<bool>(7, false)},
      {SoundMode::custom(""), std::vector<bool>(7, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::describe_mode(c.mode));
    VoiceItemHandles handles;
    std::vector<std::shared_ptr<RecordingCheckItem>> items;
    // Fills every slot of the handle array and keeps its own reference to each item, so the marks
    // can be read back after the sync.
    for (auto& handle : handles) {
      items.push_back(std::make_shared<RecordingCheckItem>());
      items.back()->set_checked(true); // every mark starts on, so each one must be written
      handle = items.back();
    }
    sync_voice_menu(handles, c.mode);
    std::vector<bool> marks;
    for (const auto& item : items)
      marks.push_back(item->is_checked());
    EXPECT_EQ(marks, c.marks);
  }
}

TEST(SyncVoiceMenu, PassesOverAMissingItemAndLeavesEmptyItemsAlone) {
  VoiceItemHandles handles;
  auto shuffle = std::make_shared<RecordingCheckItem>();
  // Only the shuffle slot holds an item; the sync must pass over the six empty slots and still
  // check shuffle.
  handles[6] = shuffle;
  sync_voice_menu(handles, SoundMode::of(SoundMode::Kind::shuffle));
  EXPECT_TRUE(shuffle->is_checked());

  VoiceMenuItems not_yet_built;
  // Before the menu is built there are no items, and syncing must leave them absent rather than
  // create them.
  sync_voice_items(not_yet_built, SoundMode::sexy());
  EXPECT_FALSE(not_yet_built.items.has_value());
  not_yet_built.items = handles;
  // Once the handles are in place the same call reaches them, and sexy leaves shuffle unchecked.
  sync_voice_items(not_yet_built, SoundMode::sexy());
  EXPECT_FALSE(shuffle->is_checked());
}

} // namespace
} // namespace thudwick
