// SPDX-License-Identifier: Apache-2.0
// A bound on how long the calling thread's remote calls may wait for an answer.
#pragma once

#include <chrono>
#include <optional>

namespace RTC {
namespace detail {

/// How long the runtime's own bookkeeping calls (name servers, the connect and disconnect chains
/// and the contexts of a component that is going) wait for a peer before they give up.
constexpr std::chrono::seconds PeerAnswerWait{5};

/// While it lives, every remote call made by the calling thread fails (omniORB raises
/// CORBA::TIMEOUT) once it has waited limit for its answer: a peer or name server that stopped
/// answering (stopped, cut off) then costs that long instead of holding the caller for ever. Not
/// for calls whose wait the caller chose (a put into a blocking buffer).
///
/// While a stop is under way (see capAllCallsAt) no limit reaches past the stop's own end for
/// remote calls, so that many slow peers cost the stop its budget once, not once each. Scopes
/// nest: an inner one never waits longer than the one around it, and its end restores that one.
class RemoteCallLimit {
public:
  explicit RemoteCallLimit(std::chrono::milliseconds limit = PeerAnswerWait);
  ~RemoteCallLimit();
  RemoteCallLimit(const RemoteCallLimit&) = delete;
  RemoteCallLimit& operator=(const RemoteCallLimit&) = delete;

  /// From now on, limits made on any thread end by cap at the latest (a few milliseconds once
  /// it has passed); replaces an earlier cap.
  static void capAllCallsAt(std::chrono::steady_clock::time_point cap);
  /// Lifts the cap: a stop that ended in order leaves later calls their own limits.
  static void liftCap();
  /// Whether a cap is set and has passed: calls made now would fail at once.
  static bool capPassed();
  /// The limit a scope made now with limit would set.
  static std::chrono::milliseconds effectiveLimit(std::chrono::milliseconds limit);

private:
  bool m_ownThreadRecord = false;  // an omni_thread record made for this scope
  bool m_limited = false;
  std::optional<std::chrono::milliseconds> m_outer;  // the enclosing scope's limit
};

}  // namespace detail
}  // namespace RTC
