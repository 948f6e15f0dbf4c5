// SPDX-License-Identifier: Apache-2.0
// A bound on how long the calling thread's remote calls may wait for an answer.
#include "util/RemoteCallLimit.h"

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <atomic>

namespace RTC {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// Once past the cap, calls still get this long: a call that can be answered at once still is.
constexpr std::chrono::milliseconds LeastLimit{20};

// Nanoseconds since the clock's epoch of the process-wide cap; 0 while there is none.
std::atomic<Clock::rep> g_cap{0};

// Whether the ORB bounds every call of the process on its own.
std::atomic<bool> g_everyCallBounded{false};

// The limit of the innermost scope on this thread, if any.
thread_local std::optional<std::chrono::milliseconds> t_limit;

// The earliest ThreadDeadline of this thread, if any.
thread_local std::optional<Clock::time_point> t_deadline;

// The cap and this thread's deadline, whichever comes first; nullopt when neither is set.
std::optional<Clock::time_point> endOfCalls() {
  const Clock::rep cap = g_cap.load();
  std::optional<Clock::time_point> end = t_deadline;
  if (cap != 0) {
    const Clock::time_point capAt{Clock::duration(cap)};
    end = end ? std::min(*end, capAt) : capAt;
  }
  return end;
}

void setThreadLimit(std::chrono::milliseconds limit) {
  omniORB::setClientThreadCallTimeout(static_cast<CORBA::ULong>(limit.count()));
}

}  // namespace

void RemoteCallLimit::capAllCallsAt(Clock::time_point cap) {
  g_cap.store(cap.time_since_epoch().count());
}

void RemoteCallLimit::liftCap() {
  g_cap.store(0);
}

bool RemoteCallLimit::capPassed() {
  const std::optional<Clock::time_point> end = endOfCalls();
  return end && Clock::now() >= *end;
}

std::chrono::milliseconds RemoteCallLimit::effectiveLimit(std::chrono::milliseconds limit) {
  if (const std::optional<Clock::time_point> end = endOfCalls()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*end - Clock::now());
    limit = std::min(limit, std::max(left, LeastLimit));
  }
  return std::max(limit, std::chrono::milliseconds(1));  // 0 would mean no limit at all
}

void RemoteCallLimit::boundEveryCall(std::chrono::milliseconds limit) {
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(limit.count()));
  noteEveryCallBounded();
}

void RemoteCallLimit::noteEveryCallBounded() {
  g_everyCallBounded.store(true);
}

bool RemoteCallLimit::everyCallBounded() {
  return g_everyCallBounded.load();
}

RemoteCallLimit::ThreadDeadline::ThreadDeadline(Clock::time_point deadline)
    : m_outer(t_deadline) {
  t_deadline = m_outer ? std::min(*m_outer, deadline) : deadline;
}

RemoteCallLimit::ThreadDeadline::~ThreadDeadline() {
  t_deadline = m_outer;
}

RemoteCallLimit::RemoteCallLimit(std::chrono::milliseconds limit) {
  // The ORB keeps a thread's limit in its omni_thread record; our own threads (the manager's
  // loop, main, contexts) have none until one is made for them.
  if (omni_thread::self() == nullptr) {
    omni_thread::create_dummy();
    m_ownThreadRecord = true;
  }
  std::chrono::milliseconds wanted = effectiveLimit(limit);
  if (t_limit) {
    wanted = std::min(wanted, *t_limit);
  }
  try {
    setThreadLimit(wanted);
    m_outer = t_limit;
    t_limit = wanted;
    m_limited = true;
  } catch (const CORBA::Exception&) {
    // Without a record the calls stay unbounded, as they were.
  }
}

RemoteCallLimit::~RemoteCallLimit() {
  if (m_limited) {
    try {
      setThreadLimit(m_outer.value_or(std::chrono::milliseconds(0)));
    } catch (const CORBA::Exception&) {
      // The record is there, so this does not fail; nothing to undo if it did.
    }
    t_limit = m_outer;
  }
  if (m_ownThreadRecord) {
    omni_thread::release_dummy();
  }
}

}  // namespace detail
}  // namespace RTC
