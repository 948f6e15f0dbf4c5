// SPDX-License-Identifier: Apache-2.0
// Tests of the repeated-message bound: bursts, summaries when a window ends, bounded keys.
#include "util/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using RTC::detail::LogRateLimiter;
using namespace std::chrono_literals;

namespace {

// Drives the limiter with a hand-moved clock, so windows end exactly when a test says so and
// nothing sleeps.
class LogRateLimiterTest : public testing::Test {
protected:
  // A burst of 3 per kind, a window of 10 seconds and at most 4 kinds remembered; the numbers in
  // the tests follow from these.
  LogRateLimiterTest() : m_limiter(LogRateLimiter::Limits{3, 10s, 4}) {}

  /// How many of count messages were admitted at the current time.
  int admitMany(int count, const std::string& text, const std::string& key = {},
                const std::string& module = "orb", int level = 3) {
    int admitted = 0;
    for (int i = 0; i < count; ++i) {
      // admit() may also append to m_due the summaries that this call made due. They pile up until
      // takeDue() collects them.
      admitted += m_limiter.admit(level, module, key, text, m_now, m_due) ? 1 : 0;
    }
    return admitted;
  }

  // Renders each summary as "level module count example" and empties the list, so a second call
  // shows only what came due since the first.
  std::vector<std::string> takeDue() {
    std::vector<std::string> out;
    for (const auto& held : m_due) {
      out.push_back(std::to_string(held.level) + " " + held.module + " " +
                    std::to_string(held.count) + " " + held.example);
    }
    m_due.clear();
    return out;
  }

  LogRateLimiter m_limiter;
  LogRateLimiter::Clock::time_point m_now{};
  std::vector<LogRateLimiter::Suppressed> m_due;
};

TEST_F(LogRateLimiterTest, ABurstPassesThenACountComesBackWhenTheWindowEnds) {
  // 3 of the 1000 pass, which leaves the 997 that the summary reports later.
  EXPECT_EQ(admitMany(1000, "bad request"), 3);
  EXPECT_TRUE(takeDue().empty()) << "nothing is due within the window";

  // Exactly the window's length: the boundary already belongs to the new window.
  m_now += 10s;
  EXPECT_EQ(admitMany(1, "bad request"), 1) << "a new window starts with a new burst";
  EXPECT_EQ(takeDue(), (std::vector<std::string>{"3 orb 997 bad request"}));

  m_now += 10s;
  EXPECT_EQ(admitMany(2, "bad request"), 2);
  EXPECT_TRUE(takeDue().empty()) << "a window with nothing held back has no summary";
}

TEST_F(LogRateLimiterTest, LevelModuleAndTextOrKeyTellKindsApart) {
  // Each kind has its own allowance, so 3 of 5 pass again whenever one part of its identity
  // changes.
  EXPECT_EQ(admitMany(5, "same"), 3);
  EXPECT_EQ(admitMany(5, "same", {}, "ec"), 3) << "another module";
  EXPECT_EQ(admitMany(5, "same", {}, "orb", 2), 3) << "another level";
  EXPECT_EQ(admitMany(5, "other"), 3) << "another text";

  // With a key, texts that differ are one kind.
  int admitted = 0;
  for (int i = 0; i < 5; ++i) {
    admitted += m_limiter.admit(3, "ec", "member failed", "member " + std::to_string(i) + " failed",
                                m_now, m_due)
                    ? 1
                    : 0;
  }
  EXPECT_EQ(admitted, 3);
}

TEST_F(LogRateLimiterTest, AKindThatStopsIsSummedUpByLaterTrafficOrAtTheEnd) {
  admitMany(5, "stopped flood");
  m_now += 11s;
  // The stopped kind never calls again; a message of another kind is enough to bring out its count
  // of 5 - 3 = 2.
  admitMany(1, "unrelated");
  EXPECT_EQ(takeDue(), (std::vector<std::string>{"3 orb 2 stopped flood"}));

  // With the one above this makes 5 in the same window: 3 pass and 2 are held back. drain() hands
  // them over without waiting for the window to end.
  admitMany(4, "unrelated");
  const std::vector<LogRateLimiter::Suppressed> rest = m_limiter.drain();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].count, 2u);
  EXPECT_EQ(rest[0].example, "unrelated");
  EXPECT_TRUE(m_limiter.drain().empty());
}

TEST_F(LogRateLimiterTest, DistinctTextsKeepTheTableBoundedAndLoseNoCount) {
  admitMany(5, "first");  // 2 held back
  // The clock moves only 1 second in all, well inside the window, so the summary of "first" must
  // come from its being pushed out of the full table. The distinct texts were each admitted once
  // and leave no summary.
  for (int i = 0; i < 1000; ++i) {
    m_now += 1ms;
    admitMany(1, "distinct " + std::to_string(i));
  }
  EXPECT_EQ(takeDue(), (std::vector<std::string>{"3 orb 2 first"}))
      << "the oldest kind is forgotten first, with its count";
  EXPECT_LE(m_limiter.drain().size(), 4u);
}

}  // namespace
