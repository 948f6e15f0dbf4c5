// SPDX-License-Identifier: Apache-2.0
// The input port apart from its data type: push connections over corba_cdr, one buffer each.
#include <rtm/InPortBase.h>

#include "util/PeriodPath.h"
#include "port/DataPortSettings.h"
#include "port/InPortConnector.h"
#include "port/PeerWatch.h"
#include "util/Logger.h"
#include <rtm/detail/NVListUtil.h>

#include <algorithm>
#include <utility>

namespace RTC {

using detail::LogLevel;

namespace {
long wholeSeconds(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}
}  // namespace

InPortBase::InPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName)
    : PortBase(name),
      m_dataTypeId(dataTypeId),
      m_dataTypeShortName(dataTypeShortName),
      m_share(std::make_shared<detail::PortBufferLedger>(PortLimits().maxBufferedBytes)),
      m_watch(std::make_unique<detail::PeerWatch>(detail::PeerWatch::PortAccess{
          [this] { return liveConnectors(); }, [this] { return limits(); },
          [this](const detail::InPortConnector& connector, const std::string& why) {
            if (retireConnector(connector.id())) {
              RTC_LOG(LogLevel::Warn, "inport",
                      getName() << ": connection " << connector.id() << " retired: " << why
                                << "; its accepted samples are still read");
            }
          }})) {
  addProperty("port.port_type", "DataInPort");
  addProperty("dataport.data_type", dataTypeId);
  addProperty("dataport.interface_type", "corba_cdr");
  addProperty("dataport.dataflow_type", "push");
  addProperty("dataport.subscription_type", "flush,new,periodic");
}

InPortBase::~InPortBase() {
  shutdownPort();
}

TOLVAN_PERIOD_PATH
bool InPortBase::isNew() {
  return findOldestSample();
}

bool InPortBase::isEmpty() {
  return !findOldestSample();
}

int InPortBase::connectorCount() const {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  return static_cast<int>(m_connectors.size());
}

std::vector<std::string> InPortBase::connectorIds() const {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  std::vector<std::string> ids;
  ids.reserve(m_connectors.size());
  for (const auto& connector : m_connectors) {
    ids.push_back(connector->id());
  }
  return ids;
}

void InPortBase::close() {
  {
    std::lock_guard<std::mutex> lock(m_connectorsMutex);
    m_closed = true;
    // Only the sinks: the endpoints stay, so that a sender is told PORT_ERROR rather than that
    // the object does not exist.
    for (const auto& connector : m_connectors) {
      connector->sink()->close();
    }
  }
  m_watch->stop(false);  // joined by shutdownPort: a check under way may wait for a peer
}

ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile& connector_profile) {
  const std::string id = connector_profile.connector_id.in();
  const coil::Properties props = detail::toProperties(connector_profile.properties);
  const coil::Properties& dataport = detail::dataportNode(props);
  std::string reason = detail::checkConnectionType(dataport, m_dataTypeId, m_dataTypeShortName);
  detail::SinkSettings settings;
  {
    std::lock_guard<std::mutex> lock(m_defaultsMutex);
    settings = m_defaults;
  }
  if (reason.empty()) {
    detail::readSinkSettings(dataport, settings, reason);
  }
  if (!reason.empty()) {
    RTC_LOG_ALIKE(LogLevel::Warn, "inport", getName() + ": connection refused",
                  getName() << ": connection " << id << " refused: " << reason);
    return BAD_PARAMETER;
  }
  const PortLimits bounds = limits();
  if (settings.fullPolicy == detail::FullPolicy::Block &&
      (settings.writeTimeout == std::chrono::nanoseconds::zero() ||
       settings.writeTimeout > bounds.maxWriteTimeout)) {
    settings.writeTimeout = bounds.maxWriteTimeout;  // no peer holds an ORB thread for ever
  }
  m_share->budget.setLimit(bounds.maxBufferedBytes);
  settings.share = m_share;
  settings.stats = m_stats.open(id);
  PortableServer::POA_var poa = getPoa();
  if (CORBA::is_nil(poa)) {
    m_stats.discard(id);
    return PRECONDITION_NOT_MET;  // not active: there is nowhere to serve the endpoint
  }
  CORBA::ORB_var orb = getOrb();
  std::vector<PortService_var> peers;
  PortService_ptr self = getPortRef();
  for (CORBA::ULong i = 0; i < connector_profile.ports.length(); ++i) {
    PortService_ptr port = connector_profile.ports[i];
    if (!CORBA::is_nil(port) && !port->_is_equivalent(self)) {
      peers.emplace_back(RTC::PortService::_duplicate(port));
    }
  }
  std::shared_ptr<detail::InPortConnector> connector;
  try {
    connector = std::make_shared<detail::InPortConnector>(id, createSink(settings), orb.in(),
                                                          poa.in(), std::move(peers));
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "inport",
            getName() << ": cannot serve an endpoint for " << id << ": " << e._name());
    m_stats.discard(id);
    return RTC_ERROR;
  }
  CORBA::Any ref;
  ref <<= connector->endpointRef();
  detail::setString(connector_profile.properties, "dataport.corba_cdr.inport_ior",
                    connector->endpointIor().c_str());
  detail::setValue(connector_profile.properties, "dataport.corba_cdr.inport_ref", ref);
  {
    std::lock_guard<std::mutex> lock(m_connectorsMutex);
    if (m_closed) {
      m_stats.discard(id);
      return PRECONDITION_NOT_MET;  // the connector closes itself once the lock is released
    }
    m_connectors.push_back(std::move(connector));
  }
  m_watch->start();
  return RTC_OK;
}

ReturnCode_t InPortBase::subscribeInterfaces(const ConnectorProfile& connector_profile) {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  const auto it = std::find_if(m_connectors.begin(), m_connectors.end(), [&](const auto& c) {
    return c->id() == connector_profile.connector_id.in();
  });
  if (it == m_connectors.end()) {
    return RTC_ERROR;  // closed meanwhile (the port is going)
  }
  m_readable.push_back(ReadableSink{(*it)->sink(), false});
  m_readableVersion.fetch_add(1, std::memory_order_release);
  return RTC_OK;
}

std::size_t InPortBase::unreadSamples() const {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  std::size_t unread = 0;
  for (const ReadableSink& r : m_readable) {
    unread += r.sink->size();
  }
  return unread;
}

std::vector<std::string> InPortBase::connectionSummary() const {
  return m_stats.summary(getName());
}

void InPortBase::unsubscribeInterfaces(const ConnectorProfile& connector_profile) {
  std::shared_ptr<detail::InPortConnector> connector;
  {
    std::lock_guard<std::mutex> lock(m_connectorsMutex);
    const auto it = std::find_if(m_connectors.begin(), m_connectors.end(), [&](const auto& c) {
      return c->id() == connector_profile.connector_id.in();
    });
    if (it == m_connectors.end()) {
      return;
    }
    connector = std::move(*it);
    m_connectors.erase(it);
  }
  m_stats.close(connector->id());
  // Closed before it is marked retired, so that a retired sink found empty stays empty.
  connector->close();
  std::shared_ptr<detail::InPortSink> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  const auto it = std::find_if(m_readable.begin(), m_readable.end(),
                               [&](const ReadableSink& r) { return r.sink == connector->sink(); });
  if (it == m_readable.end()) {
    return;
  }
  // Kept, however many there are, until the reader has taken what it accepted; the port's byte
  // budget bounds what they hold.
  if (it->sink->empty()) {
    dropped = std::move(it->sink);
    m_readable.erase(it);
  } else {
    it->retired = true;
  }
  m_readableVersion.fetch_add(1, std::memory_order_release);
}

void InPortBase::setDefaultSinkSettings(const detail::SinkSettings& settings) {
  std::lock_guard<std::mutex> lock(m_defaultsMutex);
  m_defaults = settings;
}

detail::InPortSink* InPortBase::takeReadSink() {
  if (m_peekValid || findOldestSample()) {
    m_peekValid = false;
    return m_peeked.get();  // m_peeked keeps it until isNew or isEmpty looks again
  }
  // Nothing waits: a blocking read waits on the first live connection.
  for (const ReadableSink& r : m_view) {
    if (!r.retired) {
      return r.sink.get();
    }
  }
  return nullptr;
}

void InPortBase::shutdownPort() {
  m_watch->stop(true);
  deactivate();
  // The reader's view and m_peeked are left to the destructor: they belong to the reader thread.
  std::vector<std::shared_ptr<detail::InPortConnector>> connectors;
  std::vector<ReadableSink> readable;
  {
    std::lock_guard<std::mutex> lock(m_connectorsMutex);
    m_closed = true;
    connectors.swap(m_connectors);
    readable.swap(m_readable);
    m_readableVersion.fetch_add(1, std::memory_order_release);
  }
  for (const auto& connector : connectors) {
    connector->close();
  }
}

TOLVAN_PERIOD_PATH
void InPortBase::refreshView() {
  if (m_readableVersion.load(std::memory_order_acquire) == m_viewVersion) {
    return;
  }
  std::vector<ReadableSink> stale;  // released after the lock: it may hold the last reference
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  stale.swap(m_view);
  m_view = m_readable;
  m_viewVersion = m_readableVersion.load(std::memory_order_relaxed);
}

void InPortBase::forgetDrained(std::size_t viewIndex) {
  std::shared_ptr<detail::InPortSink> sink = std::move(m_view[viewIndex].sink);
  m_view.erase(m_view.begin() + static_cast<std::ptrdiff_t>(viewIndex));
  std::shared_ptr<detail::InPortSink> dropped;  // released after the lock
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  // Not bumped: the view already lacks it, and any other change has bumped the version.
  const auto it = std::find_if(m_readable.begin(), m_readable.end(),
                               [&](const ReadableSink& r) { return r.sink == sink; });
  if (it != m_readable.end()) {
    dropped = std::move(it->sink);
    m_readable.erase(it);
  }
}

TOLVAN_PERIOD_PATH
bool InPortBase::findOldestSample() {
  refreshView();
  if (m_view.size() == 1) {
    // One connection, the usual case: its own order is the port's.
    const ReadableSink& only = m_view.front();
    if (!only.sink->empty()) {
      if (m_peeked != only.sink) {
        m_peeked = only.sink;
      }
      m_peekValid = true;
      return true;
    }
    if (only.retired) {
      forgetDrained(0);
    }
  } else if (!m_view.empty()) {
    // Stamps are taken in order as buffers store samples, so the smallest stamp waiting is the
    // oldest sample, except that one taken after this look began may have an older neighbour
    // still being stored: such a stamp is looked for once more, after that store.
    for (int look = 0; look < 2; ++look) {
      const std::uint64_t issued = m_share->arrivals.load(std::memory_order_acquire);
      std::uint64_t oldest = detail::NoArrival;
      std::size_t oldestIndex = 0;
      for (std::size_t i = 0; i < m_view.size();) {
        const std::uint64_t arrival = m_view[i].sink->oldestArrival();
        if (arrival == detail::NoArrival && m_view[i].retired) {
          forgetDrained(i);  // drained and disconnected: done with it
          continue;
        }
        if (arrival < oldest) {
          oldest = arrival;
          oldestIndex = i;
        }
        ++i;
      }
      if (oldest == detail::NoArrival) {
        break;
      }
      if (oldest < issued || look == 1) {
        if (m_peeked != m_view[oldestIndex].sink) {
          m_peeked = m_view[oldestIndex].sink;
        }
        m_peekValid = true;
        return true;
      }
    }
  }
  m_peeked.reset();
  m_peekValid = false;
  return false;
}

std::vector<std::shared_ptr<detail::InPortConnector>> InPortBase::liveConnectors() const {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  return m_connectors;
}

bool InPortBase::makeRoomForConnection() {
  const PortLimits bounds = limits();
  const auto now = detail::InPortConnector::Clock::now();
  std::shared_ptr<detail::InPortConnector> quietest;
  detail::InPortConnector::Clock::time_point quietSince{};
  for (const auto& connector : liveConnectors()) {
    const auto since = connector->evictableSince(now, bounds);
    if (since && (!quietest || *since < quietSince)) {
      quietest = connector;
      quietSince = *since;
    }
  }
  if (!quietest || !retireConnector(quietest->id())) {
    return false;
  }
  RTC_LOG(LogLevel::Warn, "inport",
          getName() << ": connection " << quietest->id()
                    << " evicted to make room for a new one (port.max_connections "
                    << bounds.maxConnections << "): nothing from it for "
                    << wholeSeconds(now - quietSince) << " s"
                    << (quietest->peers().empty() ? "" : ", and its peer port is unreachable")
                    << "; its accepted samples are still read");
  return true;
}

void InPortBase::setArrivalHook(std::shared_ptr<detail::ArrivalHook> hook) {
  m_share->setArrivalHook(std::move(hook));
}

}  // namespace RTC
