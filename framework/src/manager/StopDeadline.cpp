// SPDX-License-Identifier: Apache-2.0
// One deadline for a whole stop, and what happens when a stop cannot keep it.
#include "manager/StopDeadline.h"

#include "util/Logger.h"
#include "util/RemoteCallLimit.h"

#include <future>
#include <memory>
#include <unistd.h>
#include <utility>

namespace RTC {
namespace detail {

namespace {

// Of the budget: remote calls end by 70 % of it, the watchdog acts at 85 %, and the expiry action
// have what is left; the process has ended by the budget's end.
constexpr int CallsEndPercent = 70;
constexpr int WatchdogPercent = 85;

}  // namespace

StopDeadline::StopDeadline(std::chrono::milliseconds budget) : m_budget(budget) {}

StopDeadline::~StopDeadline() {
  finish();
}

void StopDeadline::start(std::function<void()> onExpiry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_started) {
    return;
  }
  m_started = true;
  const auto now = std::chrono::steady_clock::now();
  m_deadline = now + m_budget * WatchdogPercent / 100;
  m_onExpiry = std::move(onExpiry);
  RemoteCallLimit::capAllCallsAt(now + m_budget * CallsEndPercent / 100);
  m_watchdog = std::thread([this] { watch(); });
}

void StopDeadline::step(std::string what) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_step = std::move(what);
}

void StopDeadline::finish() {
  std::thread watchdog;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started && !m_done) {
      RemoteCallLimit::liftCap();
    }
    m_done = true;
    if (m_watchdog.joinable() && m_watchdog.get_id() != std::this_thread::get_id()) {
      watchdog = std::move(m_watchdog);
    }
  }
  m_finished.notify_all();
  if (watchdog.joinable()) {
    watchdog.join();
  }
}

void StopDeadline::watch() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_finished.wait_until(lock, m_deadline, [this] { return m_done; })) {
    return;
  }
  const std::string step = m_step;
  std::function<void()> onExpiry = std::move(m_onExpiry);
  lock.unlock();

  const auto left = m_budget * (100 - WatchdogPercent) / 100;
  // The expiry action gets a bound of its own; the name servers must still be reachable for them.
  RemoteCallLimit::capAllCallsAt(std::chrono::steady_clock::now() + left * 2 / 3);
  auto said = std::make_shared<std::promise<void>>();
  std::future<void> saidAll = said->get_future();
  // Detached: a log output or a name server that blocks must not keep the process alive.
  std::thread([step, onExpiry = std::move(onExpiry), said] {
    RTC_LOG(LogLevel::Error, "manager",
            "the stop did not finish in time (waiting for " << (step.empty() ? "?" : step)
                                                            << "); abandoning it and ending the "
                                                               "process with status "
                                                            << AbandonedStatus);
    if (onExpiry) {
      onExpiry();
    }
    said->set_value();
  }).detach();
  saidAll.wait_for(left);
  ::_exit(AbandonedStatus);
}

}  // namespace detail
}  // namespace RTC
