// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#include "InterruptibleSleep.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace RTC {
namespace detail {

InterruptibleSleep::InterruptibleSleep() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
}

InterruptibleSleep::~InterruptibleSleep() {
  ::close(m_fd);
}

bool InterruptibleSleep::sleepUntil(ExecutionClock::time_point deadline) {
  pollfd wakeup{m_fd, POLLIN, 0};
  for (;;) {
    // ppoll takes a span, not a time point: the span is taken from the clock right before the
    // call, so the deadline itself stays absolute and the periods do not drift.
    timespec span{};
    timespec* timeout = nullptr;
    if (deadline != ExecutionClock::time_point::max()) {
      const auto left = deadline - ExecutionClock::now();
      if (left <= ExecutionClock::duration::zero()) {
        return false;
      }
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      span.tv_sec = static_cast<time_t>(seconds.count());
      span.tv_nsec = static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
      timeout = &span;
    }
    const int ready = ::ppoll(&wakeup, 1, timeout, nullptr);
    if (ready > 0) {
      std::uint64_t count = 0;
      // Resets the counter; a wake() between ppoll and here is used up with it, which is fine:
      // the caller looks at its state after every wake.
      [[maybe_unused]] const ssize_t got = ::read(m_fd, &count, sizeof count);
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

void InterruptibleSleep::wake() {
  const std::uint64_t one = 1;
  // Only fails when the counter is about to overflow, and then a wake is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

}  // namespace detail
}  // namespace RTC
