/*
 * Tests the bounded channel from make_channel. It checks FIFO order with Full and Empty errors and
 * disconnection once every sender is gone and the queue is drained. It also checks that a dropped
 * receiver fails sends and releases both blocked senders and queued items, that capacity zero
 * hands items only to a waiting receiver, and that many blocking senders lose nothing and keep
 * their order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/logger/channel.hpp"

namespace mivo::logger {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BoundedFifoReportsFullAndEmpty) {
  auto channel = make_channel<int>(2);
  auto& tx = channel.first;
  auto& rx = channel.second;
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), SendError::Full);
  EXPECT_EQ(rx.try_recv().value(), 1);
  // recv_timeout returns an item that is already queued without waiting out the timeout.
  EXPECT_EQ(rx.recv_timeout(1ms).value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(5ms).error(), RecvError::Timeout);
}

TEST(ChannelTest, DisconnectsWhenEverySenderIsGoneAndTheQueueIsEmpty) {
  auto channel = make_channel<int>(4);
  auto& tx = channel.first;
  auto& rx = channel.second;
  {
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.try_send(7));
    // Moving out of tx and then destroying both copies leaves no sender, while 7 is still queued.
    Sender<int> gone = std::move(tx);
  }
  EXPECT_EQ(rx.recv_timeout(1s).value(), 7);  // queued items come first
  EXPECT_EQ(rx.recv_timeout(1s).error(), RecvError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, DroppedReceiverFailsSendsAndReleasesWaitingSenders) {
  auto channel = make_channel<int>(1);
  auto& tx = channel.first;
  auto& rx = channel.second;
  ASSERT_TRUE(tx.try_send(1));
  auto waiting = std::async(std::launch::async, [&tx] { return tx.send(2); });
  // The sleep gives the async send time to block on the full queue before the receiver is dropped.
  std::this_thread::sleep_for(20ms);
  { auto dropped = std::move(rx); }
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SendError::Disconnected);
  EXPECT_EQ(tx.try_send(3).error(), SendError::Disconnected);
}

TEST(ChannelTest, DroppedReceiverDestroysQueuedItems) {
  // The promise inside a queued item must be released so that a waiting future ends.
  auto channel = make_channel<std::promise<void>>(4);
  auto& tx = channel.first;
  auto& rx = channel.second;
  std::promise<void> promise;
  auto future = promise.get_future();
  ASSERT_TRUE(tx.try_send(std::move(promise)));
  { auto dropped = std::move(rx); }
  // Ready here means the promise was destroyed with its item, leaving a broken promise, not that a
  // value was set.
  EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
}

TEST(ChannelTest, CapacityZeroHandsOverOnlyToAWaitingReceiver) {
  auto channel = make_channel<int>(0);
  auto& tx = channel.first;
  auto& rx = channel.second;
  EXPECT_EQ(tx.try_send(1).error(), SendError::Full);  // nobody is receiving

  auto received = std::async(std::launch::async, [&rx] { return rx.recv_timeout(5s); });
  // Retry until the receiver is waiting; each failed attempt must report a full queue.
  std::expected<void, SendError> sent = std::unexpected(SendError::Full);
  // Loops until the receiver has started waiting, and every attempt before that must fail with
  // Full.
  while (!sent) {
    ASSERT_EQ(sent.error(), SendError::Full);
    std::this_thread::sleep_for(1ms);
    sent = tx.try_send(42);
  }
  EXPECT_EQ(received.get().value(), 42);

  // A waiting send completes once the receiver comes to take it.
  auto blocking = std::async(std::launch::async, [&tx] { return tx.send(43); });
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rx.recv_timeout(5s).value(), 43);
  EXPECT_TRUE(blocking.get());
}

TEST(ChannelTest, ManySendersWaitingForRoomLoseNothing) {
  constexpr int kThreads = 4, kPerThread = 5000;
  auto channel = make_channel<int>(8);
  auto& tx = channel.first;
  auto& rx = channel.second;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own Sender copy, so the channel disconnects only after all threads
    // finish and tx has been released.
    senders.emplace_back([tx = tx, t]() mutable {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(tx.send(t * kPerThread + i));
    });
  }
  { auto last = std::move(tx); }
  std::vector<int> next(kThreads, 0);
  int total = 0;
  // The loop ends on Disconnected once all senders are gone and the queue is empty. A five-second
  // gap would also end it, which the final total then catches.
  for (auto item = rx.recv_timeout(5s); item; item = rx.recv_timeout(5s)) {
    // Item t*5000+i decodes back to thread t and index i.
    int t = *item / kPerThread;
    EXPECT_EQ(*item % kPerThread, next[t]++);  // each sender's items in order
    ++total;
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(total, kThreads * kPerThread);
}

}  // namespace
}  // namespace mivo::logger
