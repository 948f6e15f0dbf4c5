// SPDX-License-Identifier: Apache-2.0
// Tests of the servant count that owns a component's end: the end runs exactly when the last
// reference goes, on the thread that lets go, and never while one is held.
#include <rtm/detail/ServantReleaseLatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using RTC::detail::ServantReleaseLatch;

namespace {

TEST(ServantReleaseLatch, EndRunsAtOnceWhenNothingHoldsIt) {
  ServantReleaseLatch latch;
  std::thread::id ranOn;
  latch.whenReleased([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ServantReleaseLatch, EndRunsOnceOnTheThreadThatLetsGoLast) {
  ServantReleaseLatch latch;
  latch.acquire();  // the POA
  latch.acquire();  // a call in progress
  std::vector<std::thread::id> ranOn;
  latch.whenReleased([&] { ranOn.push_back(std::this_thread::get_id()); });
  latch.release();
  EXPECT_TRUE(ranOn.empty()) << "ended while a reference was held";

  std::thread::id releaser;
  std::thread last([&] {
    releaser = std::this_thread::get_id();
    latch.release();
  });
  last.join();
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(ranOn[0], releaser);
  latch.release();  // one too many changes nothing
  EXPECT_EQ(ranOn.size(), 1u);
}

TEST(ServantReleaseLatch, ASecondOwnerWaitingToo) {
  ServantReleaseLatch latch;
  latch.acquire();
  std::vector<int> order;
  latch.whenReleased([&] { order.push_back(1); });
  latch.whenReleased([&] { order.push_back(2); });
  latch.release();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ServantReleaseLatch, WaitReturnsOnceAnotherThreadLetsGo) {
  ServantReleaseLatch latch;
  latch.acquire();
  std::atomic<bool> released{false};
  std::thread holder([&] {
    released = true;
    latch.release();
  });
  latch.waitUntilReleased();
  EXPECT_TRUE(released);
  holder.join();
}

}  // namespace
