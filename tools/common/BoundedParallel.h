// SPDX-License-Identifier: Apache-2.0
// Runs independent remote queries side by side, with a bound on how many are in flight at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace tolvan::tools {

/// Calls task(i) for every i in [0, count) on at most maxInFlight threads, and returns when all
/// calls have returned. task must not throw, and must only touch what belongs to its own i.
///
/// callLimit, when given, bounds each remote call made from those threads (the ORB's per-thread
/// call time-out), so that one peer that never answers holds up one thread, not the rest.
void forEachBounded(std::size_t count, std::size_t maxInFlight,
                    std::optional<std::chrono::milliseconds> callLimit,
                    const std::function<void(std::size_t)>& task);

}  // namespace tolvan::tools
