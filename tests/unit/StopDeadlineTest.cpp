// SPDX-License-Identifier: Apache-2.0
// Tests of the stop's one deadline: a stop that finishes ends nothing; one that does not ends the
// process with the abandoned status after its last words, even when those hang.
#include "manager/StopDeadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using RTC::detail::StopDeadline;
using namespace std::chrono_literals;

namespace {

struct StopCase {
  const char* name;
  bool finishes;       // the stop ends in order before its deadline
  bool lastWordsHang;  // the last words never return (a name server that stopped answering)
  int expectedStatus;
  const char* expectedOutput;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StopDeadlineTest : public testing::TestWithParam<StopCase> {};

// Runs in the death test's child: a stop with a short budget, then a long wait.
[[noreturn]] void stopOnce(const StopCase& c) {
  StopDeadline deadline(3s);
  deadline.start([&c] {
    std::fputs("last words\n", stderr);
    while (c.lastWordsHang) {
      std::this_thread::sleep_for(1s);
    }
  });
  deadline.step("a callback that never returns");
  if (c.finishes) {
    deadline.finish();
  }
  // Past the 3 s budget: a finished stop must not end the process meanwhile. An abandoned one
  // must end it long before this exit, which would otherwise race the last words (still running
  // on the deadline's thread) on a slow or busy machine.
  std::this_thread::sleep_for(c.finishes ? 4s : 30s);
  std::exit(0);
}

TEST_P(StopDeadlineTest, EndsTheProcessOnlyWhenTheStopOutlivesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StopCase& c = GetParam();
  EXPECT_EXIT(stopOnce(c), testing::ExitedWithCode(c.expectedStatus), c.expectedOutput);
}

INSTANTIATE_TEST_SUITE_P(Table, StopDeadlineTest,
                         testing::Values(StopCase{"Finished", true, false, 0, ""},
                                         StopCase{"Abandoned", false, false,
                                                  StopDeadline::AbandonedStatus, "last words"},
                                         StopCase{"AbandonedWithHangingLastWords", false, true,
                                                  StopDeadline::AbandonedStatus, "last words"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
