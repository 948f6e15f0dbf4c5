// SPDX-License-Identifier: Apache-2.0
// One connection of an input port: its sink, its push endpoint and what the profile publishes.
#include "port/InPortConnector.h"

#include "port/PeerCheck.h"

#include "util/Logger.h"
#include "util/ReferenceAddresses.h"

#include <utility>

namespace RTC {
namespace detail {

namespace {
// The TCP addresses the peers' references name (the first few), for the log line that says a
// peer could not be reached: from another host, a wrong or loopback-only address is the usual
// cause.
std::string peerAddressText(CORBA::ORB_ptr orb, const std::vector<RTC::PortService_var>& peers) {
  constexpr std::size_t Shown = 4;
  std::vector<PublishedAddress> tcp;
  for (const RTC::PortService_var& peer : peers) {
    for (const PublishedAddress& address : publishedAddresses(orb, peer.in())) {
      if (address.kind == PublishedAddress::Kind::Tcp && tcp.size() < Shown) {
        tcp.push_back(address);
      }
    }
  }
  return tcpAddressText(tcp);
}
}  // namespace

InPortConnector::InPortConnector(std::string connectorId, std::shared_ptr<InPortSink> sink,
                                 CORBA::ORB_ptr orb, PortableServer::POA_ptr poa,
                                 std::vector<RTC::PortService_var> peers)
    : m_id(std::move(connectorId)),
      m_sink(std::move(sink)),
      m_poa(PortableServer::POA::_duplicate(poa)),
      m_endpoint(new CdrPushEndpoint(m_sink)),
      m_peers(std::move(peers)),
      m_peerAddresses(peerAddressText(orb, m_peers)) {
  m_oid = m_poa->activate_object(m_endpoint.in());
  try {
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = OpenRTM::InPortCdr::_narrow(obj);
    CORBA::String_var ior = orb->object_to_string(obj);
    m_ior = ior.in();
  } catch (...) {
    close();
    throw;
  }
}

InPortConnector::~InPortConnector() {
  close();
}

void InPortConnector::close() {
  if (m_closed.exchange(true)) {
    return;
  }
  m_sink->close();
  try {
    // Deferred by the POA until calls in progress are done; the endpoint (and through it the
    // sink) is released after the last one.
    m_poa->deactivate_object(m_oid.in());
  } catch (const CORBA::Exception& e) {
    // The POA has gone with the ORB and released the endpoint already.
    RTC_LOG(LogLevel::Debug, "inport", "deactivating endpoint of " << m_id << ": " << e._name());
  }
}

namespace {
long wholeSeconds(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}
}  // namespace

void InPortConnector::notePuts(Clock::time_point now) {
  const std::uint64_t puts = m_sink->puts();
  if (puts != m_seenPuts) {
    // Some time since the last look; taken as now, so that a connection is never judged
    // quieter than it was.
    m_seenPuts = puts;
    m_lastActive = now;
    m_hasPut = true;
  }
}

std::string InPortConnector::judge(PeerState worst, Clock::time_point now,
                                   const PortLimits& limits) {
  std::lock_guard<std::mutex> lock(m_activityMutex);
  notePuts(now);
  const bool putRecently = m_hasPut && now - m_lastActive < limits.unreachableTimeout;
  if (m_peers.empty()) {
    if (limits.idleTimeout > std::chrono::nanoseconds::zero() &&
        now - m_lastActive >= limits.idleTimeout) {
      return "no put for " + std::to_string(wholeSeconds(limits.idleTimeout)) +
             " s, and its profile names no peer port to ask (port.idle_timeout)";
    }
    return std::string();
  }
  trackUnreachable(m_unreachableSince, worst == PeerState::Unreachable, now);
  if (putRecently) {
    return std::string();
  }
  if (worst == PeerState::Gone) {
    return "its peer port no longer exists";
  }
  if (m_unreachableSince && now - *m_unreachableSince >= limits.unreachableTimeout) {
    return "its peer port has not been reachable, nor has it put, for " +
           std::to_string(wholeSeconds(limits.unreachableTimeout)) +
           " s (port.unreachable_timeout)" +
           (m_peerAddresses.empty() ? std::string()
                                    : "; its reference names " + m_peerAddresses);
  }
  return std::string();
}

std::optional<InPortConnector::Clock::time_point> InPortConnector::evictableSince(
    Clock::time_point now, const PortLimits& limits) {
  std::lock_guard<std::mutex> lock(m_activityMutex);
  notePuts(now);
  if (!m_peers.empty() && !m_unreachableSince) {
    return std::nullopt;
  }
  if (now - m_lastActive < limits.unreachableTimeout) {
    return std::nullopt;
  }
  return m_lastActive;
}

}  // namespace detail
}  // namespace RTC
