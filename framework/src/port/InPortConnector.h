// SPDX-License-Identifier: Apache-2.0
// One connection of an input port: its sink, its push endpoint and what the profile publishes.
#pragma once

#include "port/CdrPushEndpoint.h"

#include <rtm/detail/InPortSink.h>
#include <rtm/PortLimits.h>
#include <rtm/idl/RTCSkel.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// One connection of an InPortBase, from notify_connect to notify_disconnect (or retirement).
///
/// Made by an ORB thread in notify_connect, read by the execution context thread (sink()), checked
/// by the port's watch thread (checkPeers), closed by whichever thread disconnects or destroys the
/// port. Not copyable.
class InPortConnector {
public:
  /// Activates a push endpoint for sink in poa (of orb, which writes its IOR); throws CORBA
  /// exceptions if that fails. peers are the other ports of the connector profile, which
  /// checkPeers asks.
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

  /// Refuses later puts, wakes blocked ones, and deactivates the endpoint; samples already in
  /// the sink stay readable. Safe to call more than once and from any thread.
  void close();

  /// Whether the connection should be retired: empty while its peers answer, else why. A peer
  /// that does not exist retires it at once, one that cannot be reached after
  /// limits.unreachableTimeout; with no peer to ask, limits.idleTimeout without a put does.
  /// Makes remote calls (the caller bounds them); one thread only.
  std::string checkPeers(std::chrono::steady_clock::time_point now, const PortLimits& limits);

private:
  const std::string m_id;
  const std::shared_ptr<InPortSink> m_sink;
  PortableServer::POA_var m_poa;
  PortableServer::ObjectId_var m_oid;
  PortableServer::Servant_var<CdrPushEndpoint> m_endpoint;
  OpenRTM::InPortCdr_var m_ref;
  std::string m_ior;
  std::atomic<bool> m_closed{false};
  const std::vector<RTC::PortService_var> m_peers;

  // checkPeers' own: since when no peer answered, and the put count when it last changed.
  std::optional<std::chrono::steady_clock::time_point> m_unreachableSince;
  std::uint64_t m_seenPuts = 0;
  std::chrono::steady_clock::time_point m_lastPut = std::chrono::steady_clock::now();
};

}  // namespace detail
}  // namespace RTC
