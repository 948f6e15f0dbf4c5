// SPDX-License-Identifier: Apache-2.0
// How a peer of a connection answers: there, gone for good, or not reachable just now.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <chrono>
#include <optional>
#include <vector>

namespace RTC {
namespace detail {

enum class PeerState { Answers, Gone, Unreachable };

/// Asks peer whether it exists (a remote call; the caller bounds it). An answer that is an
/// error still means the peer is there.
PeerState askPeer(RTC::PortService_ptr peer);

/// Asks every peer: Gone when one is gone, else Unreachable when one cannot be reached.
PeerState askPeers(const std::vector<RTC::PortService_var>& peers);

/// Keeps since as the start of an unreachable spell: set at now when one begins, cleared when
/// the peer is reachable.
void trackUnreachable(std::optional<std::chrono::steady_clock::time_point>& since,
                      bool unreachable, std::chrono::steady_clock::time_point now);

/// What a failed call to a peer says about it: OBJECT_NOT_EXIST means it is gone; TRANSIENT,
/// COMM_FAILURE and TIMEOUT that it cannot be reached; anything else that it answered.
PeerState peerStateOf(const CORBA::SystemException& error);

}  // namespace detail
}  // namespace RTC
