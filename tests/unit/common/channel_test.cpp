/*
 * Checks the channel made by make_channel and the OneShot reply. Senders are copyable handles. The
 * receiver sees nullopt only once every sender is reset or destroyed and the queue is drained.
 * Releasing the receiver turns connected false and makes post fail. Threaded cases check that a
 * blocked recv wakes when the last sender goes, and that concurrent posts are neither lost nor
 * reordered within one sender.
 */
#include "common/channel.h"
#include "common/oneshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace thudwick {
namespace {

TEST(Channel, DeliversInOrderThenEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  auto second = tx;
  EXPECT_TRUE(tx.post(1));
  EXPECT_TRUE(second.post(2));
  // second still holds the channel open, so both queued values come out and the channel is not yet
  // closed.
  tx.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  { auto gone = std::move(second); }
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, QueuedValuesOutliveTheLastSender) {
  auto [tx, rx] = make_channel<std::string>();
  tx.post("left behind");
  tx.reset();
  EXPECT_EQ(rx.recv(), "left behind");
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, PostFailsOnceTheReceiverIsReleased) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.connected());
  rx.release();
  EXPECT_FALSE(tx.connected());
  EXPECT_FALSE(tx.post(3));
}

TEST(Channel, RecvForTellsTimeoutFromClosed) {
  auto [tx, rx] = make_channel<int>();
  bool closed = true;
  // After the timeout, closed is false, meaning empty but still open; after the reset below,
  // try_recv reports closed.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5), &closed), std::nullopt);
  EXPECT_FALSE(closed);
  tx.reset();
  EXPECT_EQ(rx.try_recv(&closed), std::nullopt);
  EXPECT_TRUE(closed);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  std::thread drop([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.reset();
  });
  EXPECT_EQ(rx.recv(), std::nullopt);
  drop.join();
}

TEST(Channel, ManyConcurrentSendersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([sender = tx, t] {
      for (int i = 0; i < kEach; ++i)
        sender.post(t * kEach + i);
    });
  tx.reset();
  std::set<int> seen;
  std::vector<int> last(kThreads, -1);
  while (auto v = rx.recv()) {
    // Values are t * kEach + i, so dividing by kEach recovers the sender: 4005 / 2000 = 2.
    const int t = *v / kEach;
    EXPECT_GT(*v, last[t]) << "per-sender order kept";
    last[t] = *v;
    seen.insert(*v);
  }
  for (auto& s : senders)
    s.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(OneShot, ReplyArrivesOrClosesWithoutOne) {
  OneShot<int> answered;
  // The thread's copy of the sender is gone by the time wait_reply runs, and the value sent
  // through it is still delivered.
  std::thread([to = answered.sender] { reply(to, 7); }).join();
  EXPECT_EQ(wait_reply(answered.receiver), 7);

  OneShot<int> dropped;
  dropped.sender.reset();
  EXPECT_EQ(wait_reply(dropped.receiver), std::nullopt);
}

} // namespace
} // namespace thudwick
