// SPDX-License-Identifier: Apache-2.0
// Execution rates: which are accepted, their periods, deadline arithmetic at the clock's ends,
// and the sleep the context's thread waits in.
#include "execution/ExecutionRate.h"
#include "execution/InterruptibleSleep.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using RTC::detail::ExecutionClock;
using Duration = ExecutionClock::duration;
using TimePoint = ExecutionClock::time_point;

TEST(ExecutionRate, PeriodIsComputedInFloatingPointAndUnrepresentableRatesAreRefused) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double rate;
    std::optional<Duration> period;
  };
  const Case cases[] = {
      {1000.0, 1ms},
      {1e6, 1us},  // the highest rate
      {3.0, Duration(333333333)},
      {1e-9, Duration(1000000000000000000)},  // 31.7 years: still fits the clock
      {1e-10, std::nullopt},                  // 317 years: does not
      {std::numeric_limits<double>::denorm_min(), std::nullopt},
      {1e6 * (1 + 1e-15), std::nullopt},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {0.0, std::nullopt},
      {-0.0, std::nullopt},
      {-10.0, std::nullopt},
      {-inf, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RTC::detail::periodOfRate(c.rate), c.period) << "rate " << c.rate;
    EXPECT_EQ(RTC::detail::isValidRate(c.rate), c.period.has_value()) << "rate " << c.rate;
  }
}

TEST(ExecutionRate, ConfiguredTextIsOnePlainNumberWithAValidRate) {
  struct Case {
    const char* text;
    std::optional<double> rate;
  };
  const Case cases[] = {
      {"1000", 1000.0},        {" 250.5 ", 250.5},     {"1e-9", 1e-9},
      {"1e-10", std::nullopt}, {"0", std::nullopt},    {"-1", std::nullopt},
      {"nan", std::nullopt},   {"inf", std::nullopt},  {"1e400", std::nullopt},
      {"", std::nullopt},      {"10Hz", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RTC::detail::parseExecutionRate(c.text), c.rate) << "'" << c.text << "'";
  }
}

TEST(ExecutionRate, NextDeadlineFollowsTheLastDeadlineSkipsOverrunPeriodsAndSaturates) {
  const TimePoint start{};
  constexpr TimePoint last = TimePoint::max();
  struct Case {
    const char* name;
    TimePoint deadline;
    Duration period;
    TimePoint now;
    TimePoint next;
  };
  const Case cases[] = {
      {"on time: one period on, however long the work took", start, 10ms, start + 3ms,
       start + 10ms},
      {"ended right at the next deadline: that one still runs", start, 10ms, start + 10ms,
       start + 10ms},
      {"overran one deadline: it is dropped", start, 10ms, start + 13ms, start + 20ms},
      {"overran several", start, 10ms, start + 47ms, start + 50ms},
      {"overran exactly onto the grid", start, 10ms, start + 30ms, start + 30ms},
      {"a period past the clock's end", start + 1s, Duration::max(), start + 2s, last},
      {"a deadline near the end", last - 5ms, 10ms, last - 4ms, last},
      {"an overrun near the end", last - 30ms, 10ms, last - 1ms, last},
      {"a long period that overran", start + 1s, Duration::max() / 2,
       start + 1s + Duration::max() / 2 + 1ms, last},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RTC::detail::nextDeadline(c.deadline, c.period, c.now), c.next) << c.name;
  }
  EXPECT_EQ(RTC::detail::saturatingAdd(TimePoint::min() + 1s, -2s), TimePoint::min());
}

TEST(InterruptibleSleep, EndsAtTheDeadlineOrAtOnceOnAWakeThatCameBeforeOrDuring) {
  RTC::detail::InterruptibleSleep sleep;
  EXPECT_FALSE(sleep.sleepUntil(ExecutionClock::now() + 1ms));
  EXPECT_FALSE(sleep.sleepUntil(ExecutionClock::now() - 1s));

  // Kept until the next sleep, and used up by it.
  sleep.wake();
  sleep.wake();
  EXPECT_TRUE(sleep.sleepUntil(TimePoint::max()));
  EXPECT_FALSE(sleep.sleepUntil(ExecutionClock::now() + 1ms));

  std::future<bool> woken =
      std::async(std::launch::async, [&] { return sleep.sleepUntil(TimePoint::max()); });
  EXPECT_EQ(woken.wait_for(50ms), std::future_status::timeout);
  sleep.wake();
  ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(woken.get());
}

// A wake that lands at any point of a sleep to a deadline (just before its system call, say)
// ends it at once: the waker wakes again only once the last wake was seen, at a random moment,
// so a lost wake shows as a sleep that lasts until its deadline.
TEST(InterruptibleSleep, EveryWakeEndsATimedSleepWhereverItLands) {
  RTC::detail::InterruptibleSleep sleep;
  constexpr int Wakes = 100000;
  std::atomic<int> seen{0};
  int slow = 0;  // sleeps that a wake did not end within a second; the sleeper's
  std::thread sleeper([&] {
    while (seen.load() < Wakes) {
      const auto start = ExecutionClock::now();
      const bool woken = sleep.sleepUntil(start + 3s);
      slow += ExecutionClock::now() - start > 1s ? 1 : 0;
      seen += woken ? 1 : 0;
    }
  });
  std::minstd_rand random(7);
  for (int i = -1; i < Wakes - 1; ++i) {
    while (seen.load() <= i) {
      // Spins rather than yields: the next wake must be able to land early in the next sleep.
    }
    for (unsigned spin = random() % 400; spin > 0; --spin) {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    sleep.wake();
  }
  sleeper.join();
  EXPECT_EQ(slow, 0);
}

// The child of a fork is a process of its own: a wake there ends the child's sleep, and is not
// sent to the parent's thread the child was forked from.
TEST(InterruptibleSleep, AWakeInTheChildOfAForkEndsTheChildsSleep) {
  if (RTC::detail::InterruptibleSleep::wakeSignal() == 0) {
    GTEST_SKIP() << "sleeps to a deadline do without the signal in this build";
  }
  RTC::detail::InterruptibleSleep sleep;
  EXPECT_FALSE(sleep.sleepUntil(ExecutionClock::now() + 1ms));  // this thread has slept before
  const pid_t child = ::fork();
  if (child == 0) {
    std::thread waker([&] {
      std::this_thread::sleep_for(50ms);
      sleep.wake();
    });
    const auto start = ExecutionClock::now();
    const bool woken = sleep.sleepUntil(start + 5s);
    const bool soon = ExecutionClock::now() - start < 3s;
    waker.join();
    std::_Exit(woken && soon ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The wake signal from anyone but wake() (another process's kill, say) does not end a sleep.
TEST(InterruptibleSleep, AStraySignalOnlyMakesTheSleepLookAgain) {
  const int signal = RTC::detail::InterruptibleSleep::wakeSignal();
  if (signal == 0) {
    GTEST_SKIP() << "sleeps to a deadline do without the signal in this build";
  }
  RTC::detail::InterruptibleSleep sleep;
  std::atomic<bool> done{false};
  const auto deadline = ExecutionClock::now() + 300ms;
  std::thread sleeper([&] {
    EXPECT_FALSE(sleep.sleepUntil(deadline));
    EXPECT_GE(ExecutionClock::now(), deadline);
    done = true;
  });
  const pthread_t target = sleeper.native_handle();
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 5 && !done.load(); ++i) {
    ::pthread_kill(target, signal);
    std::this_thread::sleep_for(20ms);
  }
  sleeper.join();
}

}  // namespace
