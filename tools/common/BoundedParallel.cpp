// SPDX-License-Identifier: Apache-2.0
// Runs independent remote queries side by side, with a bound on how many are in flight at once.
#include "BoundedParallel.h"

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tolvan::tools {

void forEachBounded(std::size_t count, std::size_t maxInFlight,
                    std::optional<std::chrono::milliseconds> callLimit,
                    const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Per-thread call bounds are kept with the ORB's record of the thread.
    omni_thread::ensure_self self;
    if (callLimit) {
      omniORB::setClientThreadCallTimeout(static_cast<CORBA::ULong>(callLimit->count()));
    }
    for (std::size_t i = next++; i < count; i = next++) {
      task(i);
    }
  };
  const std::size_t threads = std::min(count, std::max<std::size_t>(maxInFlight, 1));
  if (threads <= 1 && !callLimit) {
    work();
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back(work);
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
}

}  // namespace tolvan::tools
