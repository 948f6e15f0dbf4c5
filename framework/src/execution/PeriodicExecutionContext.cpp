// SPDX-License-Identifier: Apache-2.0
// The periodic execution context: its thread and deadlines.
#include "execution/PeriodicExecutionContext.h"

#include "util/PeriodPath.h"
#include "util/Logger.h"

#include <sys/prctl.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace RTC {
namespace detail {

namespace {

constexpr const char* LogModule = "ec";
constexpr unsigned long ContextTimerSlackNs = 1000;
// Periods in a row woken by samples that make a flow, whose next period may wait for a sample.
constexpr unsigned FlowPeriods = 2;

}  // namespace

PeriodicExecutionContext::PeriodicExecutionContext(const ExecutionContextSettings& settings)
    : ExecutionContextBase(TypeName, Kind, settings.rate,
                           settings.wakeOnArrival ? this : nullptr),
      m_wakeOnArrival(settings.wakeOnArrival) {}

PeriodicExecutionContext::~PeriodicExecutionContext() {
  halt();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    thread = std::move(m_thread);
  }
  m_sleep.wake();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      RTC_LOG(LogLevel::Error, LogModule, "context destroyed from its own thread");
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void PeriodicExecutionContext::prepareStart() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_reuseThread = false;
    if (m_thread.joinable()) {
      // A stop from inside a callback leaves the thread to end by itself; started again from
      // that same callback, the thread simply carries on.
      if (m_thread.get_id() == std::this_thread::get_id()) {
        m_reuseThread = true;
      } else {
        finished = std::move(m_thread);
      }
    }
  }
  if (finished.joinable()) {
    finished.join();
  }
}

bool PeriodicExecutionContext::startDriving() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_reuseThread) {
    return true;
  }
  try {
    m_thread = std::thread([this] { run(); });
    return true;
  } catch (const std::system_error& e) {
    RTC_LOG(LogLevel::Error, LogModule, "cannot start the context thread: " << e.what());
    return false;
  }
}

void PeriodicExecutionContext::stopDriving() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
      running = std::move(m_thread);
    }
  }
  m_sleep.wake();
  if (running.joinable()) {
    running.join();
  }
}

void PeriodicExecutionContext::wake() {
  m_sleep.wake();
}

// ORB threads, for every stored sample: only the first since the last period costs a wake.
void PeriodicExecutionContext::sampleArrived() noexcept {
  if (!m_arrived.load(std::memory_order_relaxed) &&
      !m_arrived.exchange(true, std::memory_order_release)) {
    m_sleep.wake();
  }
}

// Context thread.
TOLVAN_PERIOD_PATH
void PeriodicExecutionContext::run() {
  // The kernel lets a sleep of an ordinary thread end up to its timer slack (50 µs by default)
  // after the deadline: half a period at 10 kHz, and what a sample that waits for its period
  // waits on top. The period's thread asks for 1 µs; a failure leaves the default.
  ::prctl(PR_SET_TIMERSLACK, ContextTimerSlackNs);
  DriverView view;
  // The next period is due at deadline; one woken on arrival may run from slotStart, one period
  // before it. lastRun is when the last period was due (in a flow, one period after its
  // deadline), or began when it came before that: a new rate counts its first period from there.
  auto deadline = ExecutionClock::now();
  auto slotStart = deadline;
  auto lastRun = deadline;
  unsigned wokenInARow = 0;  // periods in a row that a sample woke
  unsigned rateGeneration = refresh(view).rateGeneration();
  for (;;) {
    refresh(view);
    if (!view.running()) {
      break;
    }
    if (view.rateGeneration() != rateGeneration) {
      rateGeneration = view.rateGeneration();
      slotStart = lastRun;
      deadline = saturatingAdd(lastRun, view.period());
    }
    if (!view.anyToRun()) {
      // Nothing to run: no periods until a transition, a member, a rate or a stop wakes us;
      // the next period then runs at once.
      view.release();
      m_sleep.sleepUntil(ExecutionClock::time_point::max());
      lastRun = slotStart = deadline = ExecutionClock::now();
      wokenInARow = 0;
      continue;
    }
    const bool arrived = m_wakeOnArrival && m_arrived.load(std::memory_order_relaxed);
    // A sample whose period may run now runs it without another system call.
    const bool now = arrived && slotStart <= ExecutionClock::now();
    // While samples come period after period, a period that none has reached by its deadline
    // waits up to one more period for one. Run empty at the deadline, it would take the place
    // of a sample a little late, which would then take the next period's place, and so on: every
    // later sample of a sender at the rate would wait for a deadline.
    const bool inFlow = wokenInARow >= FlowPeriods;
    const auto due = inFlow ? saturatingAdd(deadline, view.period()) : deadline;
    if (!now && m_sleep.sleepUntil(arrived ? slotStart : due)) {
      continue;  // woken before the deadline: look again
    }
    lastRun = due;
    bool woken = false;
    auto began = deadline;
    if (m_wakeOnArrival) {
      // Taken before the period reads, so a sample stored after this wakes the next one; and
      // what the put stored before it set the flag is seen by this one.
      woken = m_arrived.exchange(false, std::memory_order_acquire);
      began = ExecutionClock::now();
      lastRun = std::min(due, began);
    }
    runPeriod(view);
    if (woken && inFlow && began > deadline) {
      // A late sample of a flow began its period: the periods follow the sender from here.
      deadline = saturatingAdd(began, view.period());
    } else {
      deadline = nextDeadline(deadline, view.period(), ExecutionClock::now());
    }
    slotStart = deadline - view.period();
    wokenInARow = woken ? wokenInARow + 1 : 0;
  }
}

}  // namespace detail
}  // namespace RTC
