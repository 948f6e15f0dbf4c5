// SPDX-License-Identifier: Apache-2.0
// One deadline for a whole stop, and what happens when a stop cannot keep it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace RTC {
namespace detail {

/// The time a stop of the process may take as a whole, however many peers or callbacks it waits
/// for. While it runs, remote calls on every thread are capped to end well inside it (see
/// RemoteCallLimit). A stop still unfinished at its deadline is abandoned: one log line names
/// the step it was waiting in, the expiry action runs (unbinding names) within a short bound of
/// their own, and the process ends at once with AbandonedStatus: a callback may still be running
/// on the component, so nothing may be freed or finalised any more.
class StopDeadline {
public:
  /// The whole stop, from its request to the end of the process.
  static constexpr std::chrono::milliseconds Budget{10000};
  /// The exit status of a process whose stop was abandoned.
  static constexpr int AbandonedStatus = 3;

  explicit StopDeadline(std::chrono::milliseconds budget = Budget);
  /// Stands the watchdog down if it is still waiting.
  ~StopDeadline();
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  /// Starts the clock; only the first call counts, so a second request to stop keeps the first
  /// one's deadline. onExpiry runs if the deadline passes.
  void start(std::function<void()> onExpiry);
  /// What the stop is waiting for now, for the log line of an abandoned stop.
  void step(std::string what);
  /// The stop has ended in order: the watchdog stands down.
  void finish();

private:
  void watch();

  const std::chrono::milliseconds m_budget;
  // Guards every member below: the stopping thread, the watchdog and later stop requests meet.
  mutable std::mutex m_mutex;
  std::condition_variable m_finished;
  bool m_started = false;
  bool m_done = false;
  std::chrono::steady_clock::time_point m_deadline;
  std::function<void()> m_onExpiry;
  std::string m_step;
  std::thread m_watchdog;
};

}  // namespace detail
}  // namespace RTC
