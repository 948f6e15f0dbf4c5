// SPDX-License-Identifier: Apache-2.0
// A bound on how long the calling thread's remote calls may wait for an answer.
#pragma once

#include <chrono>

namespace RTC {
namespace detail {

/// How long the runtime's own bookkeeping calls (name servers, the disconnect chain and the
/// contexts of a component that is going) wait for a peer before they give up.
constexpr std::chrono::seconds PeerAnswerWait{5};

/// While it lives, every remote call made by the calling thread fails with CORBA::TRANSIENT once
/// it has waited limit for its answer: a peer or name server that stopped answering (stopped,
/// cut off) then costs a shutdown that long instead of holding it forever. Not for calls whose
/// wait the caller chose (a put into a blocking buffer). Scopes must not nest: the end of one
/// lifts the thread's limit.
class RemoteCallLimit {
public:
  explicit RemoteCallLimit(std::chrono::milliseconds limit = PeerAnswerWait);
  ~RemoteCallLimit();
  RemoteCallLimit(const RemoteCallLimit&) = delete;
  RemoteCallLimit& operator=(const RemoteCallLimit&) = delete;

private:
  bool m_ownThreadRecord = false;  // an omni_thread record made for this scope
  bool m_limited = false;
};

}  // namespace detail
}  // namespace RTC
