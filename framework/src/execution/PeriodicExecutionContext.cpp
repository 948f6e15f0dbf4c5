// SPDX-License-Identifier: Apache-2.0
// The periodic execution context: its thread and deadlines.
#include "execution/PeriodicExecutionContext.h"

#include "util/PeriodPath.h"
#include "util/Logger.h"

#include <system_error>
#include <utility>

namespace RTC {
namespace detail {

namespace {

constexpr const char* LogModule = "ec";

}  // namespace

PeriodicExecutionContext::PeriodicExecutionContext(double rate)
    : ExecutionContextBase(TypeName, Kind, rate) {}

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

// Context thread.
TOLVAN_PERIOD_PATH
void PeriodicExecutionContext::run() {
  DriverView view;
  auto deadline = ExecutionClock::now();
  auto previous = deadline;
  unsigned rateGeneration = refresh(view).rateGeneration();
  for (;;) {
    refresh(view);
    if (!view.running()) {
      break;
    }
    if (view.rateGeneration() != rateGeneration) {
      rateGeneration = view.rateGeneration();
      deadline = saturatingAdd(previous, view.period());
    }
    if (!view.anyToRun()) {
      // Nothing to run: no periods until a transition, a member, a rate or a stop wakes us;
      // the next period then runs at once.
      view.release();
      m_sleep.sleepUntil(ExecutionClock::time_point::max());
      previous = deadline = ExecutionClock::now();
      continue;
    }
    if (m_sleep.sleepUntil(deadline)) {
      continue;  // woken before the deadline: look again
    }
    runPeriod(view);
    previous = deadline;
    deadline = nextDeadline(deadline, view.period(), ExecutionClock::now());
  }
}

}  // namespace detail
}  // namespace RTC
