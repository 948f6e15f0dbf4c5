// SPDX-License-Identifier: Apache-2.0
// A bound on how long the calling thread's remote calls may wait for an answer.
#pragma once

#include "util/RemoteCalls.h"

#include <chrono>
#include <optional>

namespace RTC {
namespace detail {

/// How long the runtime's own bookkeeping calls (name servers, the connect and disconnect chains
/// and the contexts of a component that is going) wait for a peer before they give up.
constexpr std::chrono::seconds PeerAnswerWait{5};

/// What the end of one component (exit(), finalize(), a stop of the process) gives the calls to
/// its peers and the contexts it leaves, all of them together: within a stop's 10 s.
constexpr std::chrono::seconds PeerTimeAtEnd{7};

/// While it lives, every remote call made by the calling thread fails (omniORB raises
/// CORBA::TIMEOUT) once it has waited limit for its answer: a peer or name server that stopped
/// answering (stopped, cut off) then costs that long instead of holding the caller for ever. Not
/// for calls whose wait the caller chose (a put into a blocking buffer). The scope itself makes
/// no system call, but omniORB keeps any bound by polling the socket before each send and each
/// receive of a call: two poll calls a call that an unbounded one does not make.
///
/// While a stop is under way (see capAllCallsAt) no limit reaches past the stop's own end for
/// remote calls, so that many slow peers cost the stop its budget once, not once each. Scopes
/// nest: an inner one never waits longer than the one around it, and its end restores that one.
class RemoteCallLimit {
public:
  explicit RemoteCallLimit(std::chrono::milliseconds limit = PeerAnswerWait);
  /// The bound RemoteCallTable gives call.
  explicit RemoteCallLimit(RemoteCall call) : RemoteCallLimit(boundOf(call)) {}
  ~RemoteCallLimit();
  RemoteCallLimit(const RemoteCallLimit&) = delete;
  RemoteCallLimit& operator=(const RemoteCallLimit&) = delete;

  /// From now on, limits made on any thread end by cap at the latest (a few milliseconds once
  /// it has passed); replaces an earlier cap.
  static void capAllCallsAt(std::chrono::steady_clock::time_point cap);
  /// Lifts the cap: a stop that ended in order leaves later calls their own limits.
  static void liftCap();
  /// Whether a cap, or the calling thread's deadline, is set and has passed: calls made now
  /// would fail at once.
  static bool capPassed();
  /// The limit a scope made now with limit would set.
  static std::chrono::milliseconds effectiveLimit(std::chrono::milliseconds limit);

  /// Bounds every remote call of the process (the ORB's global call time-out, a tool's
  /// --call-timeout) and notes it, as noteEveryCallBounded does.
  static void boundEveryCall(std::chrono::milliseconds limit);
  /// Notes that the ORB was given a bound for every call (clientCallTimeOutPeriod): a limit
  /// on the thread would override it, so calls whose wait is otherwise the program's (a flush
  /// connection's put) are then left to it.
  static void noteEveryCallBounded();
  static bool everyCallBounded();

  /// While it lives, limits made on the calling thread end by the deadline at the latest, like
  /// the cap of a stop but for one thread: the end of one component, whatever ends it, costs its
  /// peers' calls that much together. Deadlines nest; the earlier one holds.
  class ThreadDeadline {
  public:
    explicit ThreadDeadline(std::chrono::steady_clock::time_point deadline);
    ~ThreadDeadline();
    ThreadDeadline(const ThreadDeadline&) = delete;
    ThreadDeadline& operator=(const ThreadDeadline&) = delete;

  private:
    std::optional<std::chrono::steady_clock::time_point> m_outer;
  };

private:
  bool m_ownThreadRecord = false;  // an omni_thread record made for this scope
  bool m_limited = false;
  std::optional<std::chrono::milliseconds> m_outer;  // the enclosing scope's limit
};

}  // namespace detail
}  // namespace RTC
