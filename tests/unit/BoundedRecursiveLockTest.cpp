// SPDX-License-Identifier: Apache-2.0
// The component's callback lock: recursive, exclusive, and a wait for it that can give up.
#include "execution/BoundedRecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using RTC::detail::BoundedRecursiveLock;

TEST(BoundedRecursiveLock, IsRecursiveForItsHolderAndBoundedForOthers) {
  BoundedRecursiveLock lock;
  ASSERT_TRUE(lock.try_lock());
  ASSERT_TRUE(lock.try_lock_for(0s));  // again, by the holder
  const auto otherTries = [&](std::chrono::milliseconds wait) {
    return std::async(std::launch::async,
                      [&lock, wait] {
                        const bool taken = lock.try_lock_for(wait);
                        if (taken) {
                          lock.unlock();
                        }
                        return taken;
                      })
        .get();
  };
  EXPECT_FALSE(otherTries(0ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(otherTries(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  lock.unlock();
  EXPECT_FALSE(otherTries(0ms));  // still held once
  lock.unlock();
  EXPECT_TRUE(otherTries(0ms));
}

// A thread waiting for the lock gets it as soon as the holder lets go, however the release and
// the wait interleave; and no two threads ever hold it at once.
TEST(BoundedRecursiveLock, AWaiterGetsTheLockOnceItIsFreeAndHoldersNeverOverlap) {
  BoundedRecursiveLock lock;
  constexpr int Threads = 6;
  constexpr int Rounds = 5000;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> slowWaits{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < Threads) {
        // all start together, so that they contend
      }
      for (int i = 0; i < Rounds; ++i) {
        // Half the threads only try, as the context's thread does every period; the others
        // wait, as a transition does, far longer than any holder keeps the lock.
        const auto start = std::chrono::steady_clock::now();
        const bool taken = t % 2 == 0 ? lock.try_lock() : lock.try_lock_for(2s);
        // A holder keeps it for microseconds: a wait of a second means a missed release.
        slowWaits += std::chrono::steady_clock::now() - start > 1s ? 1 : 0;
        if (!taken) {
          continue;
        }
        if (inside.fetch_add(1) != 0) {
          ++overlaps;
        }
        if (i % 3 == 0) {
          lock.lock();  // recursive, within the same hold
          lock.unlock();
        }
        for (int spin = 0; spin < 200; ++spin) {
          std::atomic_signal_fence(std::memory_order_seq_cst);  // held a while
        }
        inside.fetch_sub(1);
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(slowWaits.load(), 0);
}

}  // namespace
