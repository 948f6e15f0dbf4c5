// SPDX-License-Identifier: Apache-2.0
// The manager loop's wake-ups: a self-pipe that threads and signal handlers write to.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>

namespace RTC {
namespace detail {

/// What woke the manager's loop.
enum class ManagerEvent : char {
  Terminate = 'T',  // stop the manager
  Dispose = 'D',    // a finished component waits to be destroyed
};

/// A pipe that any thread, and the SIGINT/SIGTERM/SIGHUP handlers, write one byte to; the manager's
/// loop blocks reading it. Writing is async-signal-safe, so no work happens in a handler.
class ManagerEvents {
public:
  ManagerEvents();
  ~ManagerEvents();
  ManagerEvents(const ManagerEvents&) = delete;
  ManagerEvents& operator=(const ManagerEvents&) = delete;

  void post(ManagerEvent event) noexcept;
  /// Blocks until an event arrives, or until timeout has passed (nullopt); no timeout waits
  /// without bound.
  std::optional<ManagerEvent> wait(std::optional<std::chrono::milliseconds> timeout = {});

  /// Routes SIGINT, SIGTERM and SIGHUP (the terminal went away) to Terminate until
  /// restoreSignalHandlers (one instance at a time).
  void installSignalHandlers();
  void restoreSignalHandlers();

private:
  int m_read = -1;
  int m_write = -1;
  bool m_handlersInstalled = false;
  struct sigaction m_oldInt {};
  struct sigaction m_oldTerm {};
  struct sigaction m_oldHup {};
};

}  // namespace detail
}  // namespace RTC
