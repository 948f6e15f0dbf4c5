// SPDX-License-Identifier: Apache-2.0
// One connection of an input port: its sink, its push endpoint and what the profile publishes.
#pragma once

#include "port/CdrPushEndpoint.h"
#include "port/PeerCheck.h"

#include <rtm/detail/InPortSink.h>
#include <rtm/PortLimits.h>
#include <rtm/idl/RTCSkel.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// One connection of an InPortBase, from notify_connect to notify_disconnect (or retirement).
///
/// Made by an ORB thread in notify_connect, read by the execution context thread (sink()), judged
/// by the port's watch (judge) and by a connect that finds the port full (evictableSince), closed
/// by whichever thread disconnects or destroys the port. Not copyable.
class InPortConnector {
public:
  using Clock = std::chrono::steady_clock;

  /// Activates a push endpoint for sink in poa (of orb, which writes its IOR); throws CORBA
  /// exceptions if that fails. peers are the other ports of the connector profile, which the
  /// watch asks.
  InPortConnector(std::string connectorId, std::shared_ptr<InPortSink> sink, CORBA::ORB_ptr orb,
                  PortableServer::POA_ptr poa, std::vector<RTC::PortService_var> peers);
  /// Closes the connection if close() has not run.
  ~InPortConnector();
  InPortConnector(const InPortConnector&) = delete;
  InPortConnector& operator=(const InPortConnector&) = delete;

  /// The connector_id of the profile that made it.
  const std::string& id() const { return m_id; }
  /// The connection's buffer.
  const std::shared_ptr<InPortSink>& sink() const { return m_sink; }
  /// The endpoint's reference (not duplicated).
  OpenRTM::InPortCdr_ptr endpointRef() const { return m_ref.in(); }
  /// The endpoint's stringified reference.
  const std::string& endpointIor() const { return m_ior; }
  /// The other ports of its profile; empty for a connection made with this port alone.
  const std::vector<RTC::PortService_var>& peers() const { return m_peers; }

  /// Refuses later puts, wakes blocked ones, and deactivates the endpoint; samples already in
  /// the sink stay readable. Safe to call more than once and from any thread.
  void close();

  /// Whether the connection should be retired, given what its peers answered now (the worst of
  /// them; ignored when it has none): empty to keep it, else why. A put within
  /// limits.unreachableTimeout keeps it whatever the peers say, since a peer's answer may come
  /// from the wrong process (an address that is not its own from here) or not come at all while
  /// its puts arrive. Without such a put, a peer that no longer exists retires it at once and one
  /// that has been unreachable for limits.unreachableTimeout does; with no peer to ask,
  /// limits.idleTimeout (when not zero) without a put does. Any thread.
  std::string judge(PeerState worst, Clock::time_point now, const PortLimits& limits);

  /// When it last showed life (its last put, else its connect) if a new connection may take its
  /// place: it names no peer, or its peers were unreachable when last asked, and it has been
  /// silent for limits.unreachableTimeout. Empty otherwise. Any thread.
  std::optional<Clock::time_point> evictableSince(Clock::time_point now,
                                                  const PortLimits& limits);

private:
  // Takes note of puts since the last look; m_activityMutex held.
  void notePuts(Clock::time_point now);

  const std::string m_id;
  const std::shared_ptr<InPortSink> m_sink;
  PortableServer::POA_var m_poa;
  PortableServer::ObjectId_var m_oid;
  PortableServer::Servant_var<CdrPushEndpoint> m_endpoint;
  OpenRTM::InPortCdr_var m_ref;
  std::string m_ior;
  std::atomic<bool> m_closed{false};
  const std::vector<RTC::PortService_var> m_peers;
  const std::string m_peerAddresses;  // the TCP addresses the peers publish, for the log

  // Guards the fields below: the watch judges while a connect that finds the port full looks
  // for a connection to evict.
  std::mutex m_activityMutex;
  std::uint64_t m_seenPuts = 0;                // the sink's put count at the last look
  Clock::time_point m_lastActive = Clock::now();  // the last put seen, else the connect
  bool m_hasPut = false;                       // m_lastActive is a put, not the connect
  std::optional<Clock::time_point> m_unreachableSince;  // since when its peers have not answered
};

}  // namespace detail
}  // namespace RTC
