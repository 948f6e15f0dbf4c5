// SPDX-License-Identifier: Apache-2.0
// The input port apart from its data type: push connections over corba_cdr, one buffer each.
#include <rtm/InPortBase.h>

#include "DataPortSettings.h"
#include "InPortConnector.h"
#include "Logger.h"
#include "NVListUtil.h"

#include <algorithm>
#include <utility>

namespace RTC {

using detail::LogLevel;

InPortBase::InPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName)
    : PortBase(name), m_dataTypeId(dataTypeId), m_dataTypeShortName(dataTypeShortName) {
  addProperty("port.port_type", "DataInPort");
  addProperty("dataport.data_type", dataTypeId);
  addProperty("dataport.interface_type", "corba_cdr");
  addProperty("dataport.dataflow_type", "push");
  addProperty("dataport.subscription_type", "flush,new,periodic");
}

InPortBase::~InPortBase() {
  shutdownPort();
}

bool InPortBase::isNew() {
  return firstHasSample();
}

bool InPortBase::isEmpty() {
  return !firstHasSample();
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
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  m_closed = true;
  // Only the sinks: the endpoints stay, so that a sender is told PORT_ERROR rather than that the
  // object does not exist.
  for (const auto& connector : m_connectors) {
    connector->sink()->close();
  }
}

bool InPortBase::isClosed() const {
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  return m_closed;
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
    RTC_LOG(LogLevel::Warn, "inport", getName() << ": connection " << id << " refused: " << reason);
    return BAD_PARAMETER;
  }
  PortableServer::POA_var poa = getPoa();
  if (CORBA::is_nil(poa)) {
    return PRECONDITION_NOT_MET;  // not active: there is nowhere to serve the endpoint
  }
  std::shared_ptr<detail::InPortConnector> connector;
  try {
    connector = std::make_shared<detail::InPortConnector>(id, createSink(settings), poa.in());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "inport",
            getName() << ": cannot serve an endpoint for " << id << ": " << e._name());
    return RTC_ERROR;
  }
  CORBA::Any ref;
  ref <<= connector->endpointRef();
  detail::setString(connector_profile.properties, "dataport.corba_cdr.inport_ior",
                    connector->endpointIor().c_str());
  detail::setValue(connector_profile.properties, "dataport.corba_cdr.inport_ref", ref);
  std::lock_guard<std::mutex> lock(m_connectorsMutex);
  if (m_closed) {
    return PRECONDITION_NOT_MET;  // the connector closes itself once the lock is released
  }
  m_connectors.push_back(std::move(connector));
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
  // Closed before it is marked retired, so that a retired sink found empty stays empty.
  connector->close();
  std::vector<std::shared_ptr<detail::InPortSink>> dropped;  // released after the lock
  std::size_t droppedSamples = 0;
  {
    std::lock_guard<std::mutex> lock(m_connectorsMutex);
    const auto it = std::find_if(m_readable.begin(), m_readable.end(), [&](const ReadableSink& r) {
      return r.sink == connector->sink();
    });
    if (it == m_readable.end()) {
      return;
    }
    if (it->sink->empty()) {
      dropped.push_back(std::move(it->sink));
      m_readable.erase(it);
    } else {
      it->retired = true;
    }
    m_readableVersion.fetch_add(1, std::memory_order_release);
    // Bounded: a component that never reads must not collect the buffers of every sender.
    std::size_t retired = static_cast<std::size_t>(std::count_if(
        m_readable.begin(), m_readable.end(), [](const ReadableSink& r) { return r.retired; }));
    for (auto r = m_readable.begin(); r != m_readable.end() && retired > MaxRetiredConnections;) {
      if (r->retired) {
        droppedSamples += static_cast<std::size_t>(!r->sink->empty());
        dropped.push_back(std::move(r->sink));
        r = m_readable.erase(r);
        --retired;
      } else {
        ++r;
      }
    }
  }
  if (droppedSamples != 0) {
    RTC_LOG(LogLevel::Warn, "inport",
            getName() << ": unread samples of an old connection dropped: too many disconnected "
                         "connections are waiting to be read");
  }
}

void InPortBase::setDefaultSinkSettings(const detail::SinkSettings& settings) {
  std::lock_guard<std::mutex> lock(m_defaultsMutex);
  m_defaults = settings;
}

detail::InPortSink* InPortBase::takeReadSink() {
  if (m_peekValid) {
    m_peekValid = false;
    return m_peeked.get();  // m_peeked keeps it until isNew or isEmpty looks again
  }
  refreshView();
  for (const ReadableSink& r : m_view) {
    if (!r.retired || !r.sink->empty()) {
      return r.sink.get();
    }
  }
  return nullptr;
}

void InPortBase::shutdownPort() {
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

bool InPortBase::firstHasSample() {
  refreshView();
  std::size_t i = 0;
  while (i < m_view.size()) {
    const ReadableSink& r = m_view[i];
    if (!r.sink->empty()) {
      if (m_peeked != r.sink) {
        m_peeked = r.sink;
      }
      m_peekValid = true;
      return true;
    }
    if (!r.retired) {
      break;  // the first live connection, and it is empty
    }
    forgetDrained(i);  // drained and disconnected: done with it
  }
  m_peeked.reset();
  m_peekValid = false;
  return false;
}

}  // namespace RTC
