// SPDX-License-Identifier: Apache-2.0
// Seconds to milliseconds at the edges, and the manager loop's wait beyond poll's int range.
#include <coil/timeutil.h>

#include "manager/ManagerEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

TEST(SaturatedMilliseconds, EdgesGiveZeroOrTheBoundNeverAWrappedValue) {
  constexpr milliseconds Huge = milliseconds::max();
  constexpr milliseconds Call{std::numeric_limits<std::uint32_t>::max()};
  const struct {
    double seconds;
    milliseconds max;
    milliseconds expected;
  } cases[] = {
      {0.0, Huge, 0ms},
      {-1.0, Huge, 0ms},
      {std::nan(""), Huge, 0ms},
      {0.0004, Huge, 0ms},
      {0.0005, Huge, 1ms},
      {10.0, Huge, 10000ms},
      {2147483.648, Huge, milliseconds(2147483648LL)},  // just past an int of milliseconds
      {9.2e15, Huge, milliseconds(9200000000000000000LL)},
      {9.3e15, Huge, Huge},  // the product no longer fits a long long
      {1e300, Huge, Huge},
      {std::numeric_limits<double>::infinity(), Huge, Huge},
      {4294967.295, Call, Call},
      {4294967.296, Call, Call},
      {4294967.294, Call, Call - 1ms},
      {1.0, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coil::saturatedMilliseconds(c.seconds, c.max).count(), c.expected.count())
        << c.seconds << " s, at most " << c.max.count() << " ms";
  }
}

TEST(ManagerEventsWait, AWaitBeyondAnIntOfMillisecondsNeitherEndsEarlyNorMissesAnEvent) {
  RTC::detail::ManagerEvents events;
  // 2^32 + 20 ms: cut to an int, this would be a 20 ms wait (or, cut otherwise, a negative one).
  const milliseconds longWait{(1LL << 32) + 20};
  auto waited = std::async(std::launch::async, [&] { return events.wait(longWait); });
  EXPECT_EQ(waited.wait_for(1s), std::future_status::timeout);
  events.post(RTC::detail::ManagerEvent::Dispose);
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waited.get(), RTC::detail::ManagerEvent::Dispose);

  // The largest wait there is saturates at the clock's end instead of overflowing it.
  auto longest = std::async(std::launch::async, [&] { return events.wait(milliseconds::max()); });
  EXPECT_EQ(longest.wait_for(200ms), std::future_status::timeout);
  events.post(RTC::detail::ManagerEvent::Terminate);
  ASSERT_EQ(longest.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(longest.get(), RTC::detail::ManagerEvent::Terminate);
}

}  // namespace
