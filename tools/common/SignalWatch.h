// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM as events that the tools poll, instead of handlers that interrupt them.
#pragma once

#include <chrono>

namespace tolvan::tools {

/// Reads SIGINT and SIGTERM from a signalfd, so that an interrupt ends a tool's loop in order
/// (disconnect, summary) rather than at an arbitrary point.
///
/// blockTerminationSignals() must run before any other thread starts: every thread inherits
/// the mask, so no thread (the ORB's included) takes the signals through a handler.
class SignalWatch {
public:
  /// Blocks SIGINT and SIGTERM in the calling thread and its future threads.
  static void blockTerminationSignals();

  /// Opens the signalfd; throws std::system_error if it cannot.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// Readable while a signal waits to be taken; for poll() together with other descriptors.
  int fd() const { return m_fd; }
  /// Whether a signal has arrived; does not wait.
  bool interrupted();
  /// Waits until deadline; true as soon as a signal has arrived (also one that came earlier).
  bool waitUntil(std::chrono::steady_clock::time_point deadline);
  /// The first signal received, 0 while none was.
  int signalNumber() const { return m_signal; }

private:
  void take();

  int m_fd = -1;
  int m_signal = 0;
};

}  // namespace tolvan::tools
