// SPDX-License-Identifier: Apache-2.0
// The externally triggered execution context: one period per tick().
#include "execution/ExtTrigExecutionContext.h"

#include "util/Logger.h"

namespace RTC {
namespace detail {

ExtTrigExecutionContext::ExtTrigExecutionContext(const ExecutionContextSettings& settings)
    : ExecutionContextBase(TypeName, Kind, settings.rate) {}

ExtTrigExecutionContext::~ExtTrigExecutionContext() {
  halt();
  if (!tickingHere()) {
    std::lock_guard<std::mutex> waitForPeriod(m_tickMutex);
  }
}

void ExtTrigExecutionContext::tick() {
  if (tickingHere()) {
    // A callback ticking its own context would wait for itself.
    RTC_LOG(LogLevel::Warn, "ec", "tick() from inside a period ignored");
    return;
  }
  std::lock_guard<std::mutex> lock(m_tickMutex);
  const bool running = refresh(m_view).running();
  if (running) {
    m_ticking = std::this_thread::get_id();
    runPeriod(m_view);
    m_ticking = std::thread::id();
  }
  m_view.release();  // ticks may never come again: keep no member alive
}

bool ExtTrigExecutionContext::startDriving() {
  return true;  // the periods come from tick()
}

void ExtTrigExecutionContext::stopDriving() {
  if (!tickingHere()) {
    std::lock_guard<std::mutex> waitForPeriod(m_tickMutex);
  }
}

bool ExtTrigExecutionContext::tickingHere() const {
  return m_ticking.load() == std::this_thread::get_id();
}

}  // namespace detail
}  // namespace RTC
