// SPDX-License-Identifier: Apache-2.0
// Tests of the input connection's ring buffer: order, the three full policies, close().
#include <rtm/detail/RingBuffer.h>
#include <rtm/detail/SampleTransfer.h>

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include <chrono>
#include <future>
#include <vector>

namespace {

using RTC::detail::FullPolicy;
using RTC::detail::PushResult;
using RTC::detail::RingBuffer;
using namespace std::chrono_literals;

// Upper limit for waitUntil(), which bounds how long a broken buffer can hold up a test; a working
// one is expected to get there far sooner.
constexpr auto Deadline = 10s;

// Pops until the buffer reports empty, so the result is the stored order and the buffer is left
// empty for the next step of a test.
std::vector<int> drain(RingBuffer<int>& buffer) {
  std::vector<int> out;
  int value = 0;
  while (buffer.pop(value)) {
    out.push_back(value);
  }
  return out;
}

// Takes the value by copy so that tests can pass literals while the buffer's push() gets a named
// variable.
PushResult push(RingBuffer<int>& buffer, int value) {
  return buffer.push(value);
}

// With 1 popped, pushing 3 and 4 brings the total stored to four in a buffer of three, so storage
// has to be reused while 2 is still waiting at the front.
TEST(RingBuffer, KeepsOrderAcrossWrapAround) {
  RingBuffer<int> buffer(3);
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  ASSERT_EQ(push(buffer, 2), PushResult::Ok);
  int value = 0;
  ASSERT_TRUE(buffer.pop(value));
  EXPECT_EQ(value, 1);
  for (int v : {3, 4}) {
    ASSERT_EQ(push(buffer, v), PushResult::Ok);
  }
  EXPECT_EQ(drain(buffer), (std::vector<int>{2, 3, 4}));
  // A value that was never pushed, so any write by the failing pop would show.
  value = -1;
  EXPECT_FALSE(buffer.pop(value));
  EXPECT_EQ(value, -1) << "pop on an empty buffer must leave the target alone";
}

TEST(RingBuffer, RefusesPushWhenFullAndKeepsWhatItHas) {
  RingBuffer<int> buffer(2);
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  ASSERT_EQ(push(buffer, 2), PushResult::Ok);
  EXPECT_EQ(push(buffer, 3), PushResult::Full);
  EXPECT_EQ(drain(buffer), (std::vector<int>{1, 2}));
  EXPECT_EQ(push(buffer, 4), PushResult::Ok) << "room again after draining";
}

// Each push reports Ok although two of them cost a stored sample: 3 displaces 1 and 4 displaces 2.
TEST(RingBuffer, OverwriteDropsTheOldest) {
  RingBuffer<int> buffer(2, FullPolicy::Overwrite);
  for (int v : {1, 2, 3, 4}) {
    ASSERT_EQ(push(buffer, v), PushResult::Ok);
  }
  EXPECT_EQ(drain(buffer), (std::vector<int>{3, 4}));
}

TEST(RingBuffer, BlockTimesOutWithoutLosingTheStoredSample) {
  RingBuffer<int> buffer(1, FullPolicy::Block, 20ms);
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  EXPECT_EQ(push(buffer, 2), PushResult::Timeout);
  EXPECT_EQ(drain(buffer), (std::vector<int>{1}));
}

TEST(RingBuffer, BlockedWriterIsReleasedByAReader) {
  RingBuffer<int> buffer(1, FullPolicy::Block);  // no timeout: waits for room
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  // launch::async is required: a deferred task would not run until get(), and the wait for a
  // blocked writer below could not succeed.
  auto writer = std::async(std::launch::async, [&] { return push(buffer, 2); });
  // Popping before the writer is blocked would simply make room for it and leave the wake-up
  // untested.
  ASSERT_TRUE(tolvan::test::waitUntil([&] { return buffer.waitingWriters() == 1; }, Deadline));
  int value = 0;
  ASSERT_TRUE(buffer.pop(value));
  EXPECT_EQ(value, 1);
  // get() returns after the push has finished, so the drain that follows is sure to see the 2.
  EXPECT_EQ(writer.get(), PushResult::Ok);
  EXPECT_EQ(drain(buffer), (std::vector<int>{2}));
}

TEST(RingBuffer, CloseReleasesWaitersRefusesPushesAndStillDrains) {
  RingBuffer<int> buffer(1, FullPolicy::Block);
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  auto writer = std::async(std::launch::async, [&] { return push(buffer, 2); });
  ASSERT_TRUE(tolvan::test::waitUntil([&] { return buffer.waitingWriters() == 1; }, Deadline));
  // The blocked 2 and the later 3 are both refused, while the 1 stored before the close can still
  // be read.
  buffer.close();
  EXPECT_EQ(writer.get(), PushResult::Closed);
  EXPECT_EQ(push(buffer, 3), PushResult::Closed);
  EXPECT_EQ(drain(buffer), (std::vector<int>{1}));

  int value = 0;
  // A wait of 0ns sets no time limit, as the next test relies on, so it is the closed state that
  // has to end this call.
  EXPECT_FALSE(buffer.popWait(value, 0ns)) << "a closed, empty buffer must not hold a reader";
}

TEST(RingBuffer, PopWaitTakesASampleThatArrivesLater) {
  RingBuffer<int> buffer(2);
  // No step makes sure the reader is already waiting when 7 is pushed; the result must be the same
  // in either order.
  auto reader = std::async(std::launch::async, [&] {
    int value = 0;
    return buffer.popWait(value, 0ns) ? value : -1;
  });
  ASSERT_EQ(push(buffer, 7), PushResult::Ok);
  EXPECT_EQ(reader.get(), 7);
  int value = 0;
  EXPECT_FALSE(buffer.popWait(value, 1ms));
}

// The bounds leave the growth step open: doubling to 1024 slots for 1000 samples would fit between
// 1000 and 2048, while allocating the full 65536 would not.
TEST(RingBuffer, SlotsAreAllocatedAsSamplesArrive) {
  RingBuffer<int> buffer(65536);
  EXPECT_EQ(buffer.allocatedSlots(), 0u) << "nothing up front";
  ASSERT_EQ(push(buffer, 1), PushResult::Ok);
  EXPECT_LE(buffer.allocatedSlots(), 64u);
  for (int v = 2; v <= 1000; ++v) {
    ASSERT_EQ(push(buffer, v), PushResult::Ok);
  }
  EXPECT_GE(buffer.allocatedSlots(), 1000u);
  EXPECT_LE(buffer.allocatedSlots(), 2048u);
  std::vector<int> expected;
  for (int v = 1; v <= 1000; ++v) {
    expected.push_back(v);
  }
  EXPECT_EQ(drain(buffer), expected) << "order kept across growth";
}

TEST(RingBuffer, SharedBudgetRefusesWhatItCannotCoverAndOverwriteOnlyTradesItsOwn) {
  // Declared outside the block because both buffers hold a pointer to it, and because its count is
  // read again once they are destroyed.
  RTC::detail::BufferBudget budget(100);
  {
    RingBuffer<int> a(10, FullPolicy::Refuse, 0ns, nullptr, &budget);
    RingBuffer<int> b(2, FullPolicy::Overwrite, 0ns, nullptr, &budget);
    int v = 1;
    ASSERT_EQ(a.push(v, 60), PushResult::Ok);
    v = 2;
    ASSERT_EQ(b.push(v, 30), PushResult::Ok);
    v = 3;
    // 60 + 30 + 20 makes 110, so b refuses although it has a free slot. The 10 that follows fills
    // the budget to exactly 100, which is allowed.
    EXPECT_EQ(b.push(v, 20), PushResult::Full) << "past the shared budget";
    v = 4;
    ASSERT_EQ(b.push(v, 10), PushResult::Ok);
    v = 5;
    // Now b is full with 30 and 10. Dropping its oldest for 35 would give 105, so nothing is
    // dropped; 30 for 30 stays at 100 and leaves 4 and 6. The sample in a is not touched.
    EXPECT_EQ(b.push(v, 35), PushResult::Full) << "replacing 30 with 35 passes the budget";
    v = 6;
    ASSERT_EQ(b.push(v, 30), PushResult::Ok) << "replacing 30 with 30 does not grow it";
    EXPECT_EQ(drain(b), (std::vector<int>{4, 6}));
    EXPECT_EQ(drain(a), std::vector<int>{1});
    EXPECT_LE(budget.used(), 100u);
  }
  EXPECT_EQ(budget.used(), 0u) << "buffers give back what they took";
}

// The clock numbers stored samples across both buffers: b gets 0 and 1, a gets 2. An empty buffer
// reports NoArrival, so comparing the oldest arrivals tells which buffer holds the earlier sample.
TEST(RingBuffer, BuffersSharingAClockShowTheOrderTheyStoredIn) {
  std::atomic<std::uint64_t> clock{0};
  RingBuffer<int> a(4, FullPolicy::Refuse, 0ns, &clock);
  RingBuffer<int> b(4, FullPolicy::Refuse, 0ns, &clock);
  EXPECT_EQ(a.oldestArrival(), RTC::detail::NoArrival);
  for (int v : {1, 2}) {
    ASSERT_EQ(push(b, v), PushResult::Ok);
  }
  ASSERT_EQ(push(a, 3), PushResult::Ok);
  EXPECT_LT(b.oldestArrival(), a.oldestArrival());
  int value = 0;
  ASSERT_TRUE(b.pop(value));
  ASSERT_TRUE(b.pop(value));
  EXPECT_EQ(b.oldestArrival(), RTC::detail::NoArrival);
  EXPECT_EQ(a.oldestArrival(), 2u);
}

TEST(RingBuffer, TimedStringTextChangesHandsWithoutACopy) {
  RingBuffer<RTC::TimedString, RTC::detail::SampleTransfer<RTC::TimedString>> buffer(2);
  RTC::TimedString in;
  in.tm.sec = 5;
  in.data = CORBA::string_dup("payload");
  // Taken before the push, which may take the text out of the sample. The last check compares this
  // address, whereas EXPECT_STREQ compares characters.
  const char* text = in.data.in();
  ASSERT_EQ(buffer.push(in), PushResult::Ok);
  RTC::TimedString out;
  ASSERT_TRUE(buffer.pop(out));
  EXPECT_EQ(out.tm.sec, 5u);
  EXPECT_STREQ(out.data.in(), "payload");
  EXPECT_EQ(out.data.in(), text) << "the text was duplicated on its way through";
}

}  // namespace
