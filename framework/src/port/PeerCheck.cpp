// SPDX-License-Identifier: Apache-2.0
#include "port/PeerCheck.h"

#include "util/Logger.h"

namespace RTC {
namespace detail {

// Sorts by exception type alone and ignores completed(), so a TRANSIENT counts as Unreachable
// whether or not the request ran.
PeerState peerStateOf(const CORBA::SystemException& error) {
  if (CORBA::OBJECT_NOT_EXIST::_downcast(&error) != nullptr) {
    return PeerState::Gone;
  }
  if (CORBA::TRANSIENT::_downcast(&error) != nullptr ||
      CORBA::COMM_FAILURE::_downcast(&error) != nullptr ||
      CORBA::TIMEOUT::_downcast(&error) != nullptr) {
    return PeerState::Unreachable;
  }
  return PeerState::Answers;
}

PeerState askPeer(RTC::PortService_ptr peer) {
  try {
    // A true result and a raised OBJECT_NOT_EXIST both end as Gone, the latter through
    // peerStateOf.
    return peer->_non_existent() ? PeerState::Gone : PeerState::Answers;
  } catch (const CORBA::SystemException& e) {
    const PeerState state = peerStateOf(e);
    if (state == PeerState::Answers) {
      RTC_LOG(LogLevel::Debug, "port", "checking a peer port: " << e._name());
    }
    return state;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Debug, "port", "checking a peer port: " << e._name());
    return PeerState::Answers;
  }
}

PeerState askPeers(const std::vector<RTC::PortService_var>& peers) {
  // An empty list makes no call and yields Answers.
  PeerState worst = PeerState::Answers;
  for (const RTC::PortService_var& peer : peers) {
    const PeerState state = askPeer(peer.in());
    if (state == PeerState::Gone) {
      return state;
    }
    // Unreachable does not end the loop, since a later peer may be Gone: Unreachable, Answers,
    // Gone gives Gone.
    if (state == PeerState::Unreachable) {
      worst = state;
    }
  }
  return worst;
}

void trackUnreachable(std::optional<std::chrono::steady_clock::time_point>& since,
                      bool unreachable, std::chrono::steady_clock::time_point now) {
  if (!unreachable) {
    // Later failures keep the first time: failing at 10 s, 12 s and 15 s leaves since at 10 s. now
    // is unused when reachable, so putAndRecord can pass an empty time_point then.
    since.reset();
  } else if (!since) {
    since = now;
  }
}

}  // namespace detail
}  // namespace RTC
