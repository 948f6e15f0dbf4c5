// SPDX-License-Identifier: Apache-2.0
// Tests of the cap a stop puts on every remote call: a call never waits past the stop's end,
// one made after it still gets a moment, and a stop that ended in order lifts the cap.
#include "util/RemoteCallLimit.h"

#include <gtest/gtest.h>

#include <chrono>

using RTC::detail::RemoteCallLimit;
using namespace std::chrono_literals;

namespace {

struct CapCase {
  const char* name;
  std::chrono::milliseconds capIn;  // from now; negative: already past
  std::chrono::milliseconds least;  // the effective limit of a 5 s call lies in [least, most]
  std::chrono::milliseconds most;
};

void PrintTo(const CapCase& c, std::ostream* os) {
  *os << c.name;
}

class RemoteCallCap : public testing::TestWithParam<CapCase> {
protected:
  ~RemoteCallCap() override { RemoteCallLimit::liftCap(); }
};

TEST_P(RemoteCallCap, NoCallWaitsPastTheStop) {
  const CapCase& c = GetParam();
  RemoteCallLimit::capAllCallsAt(std::chrono::steady_clock::now() + c.capIn);
  const std::chrono::milliseconds limit = RemoteCallLimit::effectiveLimit(5000ms);
  EXPECT_GE(limit, c.least);
  EXPECT_LE(limit, c.most);
  EXPECT_EQ(RemoteCallLimit::capPassed(), c.capIn < 0s);
}

INSTANTIATE_TEST_SUITE_P(Table, RemoteCallCap,
                         testing::Values(CapCase{"FarAway", 60s, 5000ms, 5000ms},
                                         CapCase{"Near", 2s, 1ms, 2000ms},
                                         CapCase{"Past", -1s, 1ms, 100ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteCallLimit, LiftedCapLeavesTheCallsOwnLimit) {
  RemoteCallLimit::capAllCallsAt(std::chrono::steady_clock::now() - 1s);
  RemoteCallLimit::liftCap();
  EXPECT_EQ(RemoteCallLimit::effectiveLimit(5000ms), 5000ms);
  EXPECT_FALSE(RemoteCallLimit::capPassed());
}

}  // namespace
