// SPDX-License-Identifier: Apache-2.0
// Polls a fact until it holds or a deadline passes: tests wait for facts, never for time.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tolvan::test {

/// True as soon as predicate() is true; false if it is still false after deadline.
/// The predicate runs at least once, and once more at the deadline.
inline bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds deadline,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (predicate()) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, end - now));
  }
}

}  // namespace tolvan::test
