// SPDX-License-Identifier: Apache-2.0
// The output port apart from its data type: pushes each sample to every connection over corba_cdr.
#include <rtm/OutPortBase.h>

#include "port/DataPortSettings.h"
#include "port/OutPortConnection.h"
#include "util/Logger.h"
#include "util/RemoteCallLimit.h"
#include <rtm/detail/NVListUtil.h>

#include <coil/stringutil.h>

#include <algorithm>

namespace RTC {

using detail::LogLevel;

namespace {
constexpr const char* EndianKey = "dataport.serializer.cdr.endian";

// A round of peer checks gives each peer this long at most, so that one that does not answer
// holds up neither the next round nor a stop for long.
constexpr std::chrono::milliseconds PeerCheckWait = detail::boundOf(detail::RemoteCall::PeerCheck);

// Encoded buffers up to this size are kept for the next write; larger ones are freed so that
// one big sample does not hold its memory for the port's life.
constexpr CORBA::ULong SpareEncodingLimit = 1024 * 1024;

// One encoding of the sample per byte order, made when the first connection needs it, into the
// buffer the port's last write left when there is one. A new connection keeps the encoding in
// its queue, so then the encoding is shared and not kept as a spare.
struct Encoding {
  std::unique_ptr<OpenRTM::CdrData> data;
  std::shared_ptr<const OpenRTM::CdrData> shared;
  bool done = false;
  bool failed = false;

  const OpenRTM::CdrData& octets() const { return shared ? *shared : *data; }
  std::shared_ptr<const OpenRTM::CdrData> share() {
    if (!shared) {
      shared = std::move(data);
    }
    return shared;
  }
};

// Keeps used for the next write when there is room for it and it is not too big.
void keepSpare(std::unique_ptr<OpenRTM::CdrData>& spare, std::unique_ptr<OpenRTM::CdrData>& used) {
  if (!spare && used && used->maximum() <= SpareEncodingLimit) {
    spare = std::move(used);
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ",") + item;
  }
  return text;
}
}  // namespace

const std::vector<std::string>& OutPortBase::subscriptionTypes() {
  // What the port publishes and what publishInterfaces accepts: one list for both.
  static const std::vector<std::string> types = {"flush", "new"};
  return types;
}

OutPortBase::OutPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName)
    : PortBase(name),
      m_dataTypeId(dataTypeId),
      m_dataTypeShortName(dataTypeShortName),
      m_connectors(std::make_shared<const ConnectionList>()) {
  addProperty("port.port_type", "DataOutPort");
  addProperty("dataport.data_type", dataTypeId);
  addProperty("dataport.interface_type", "corba_cdr");
  addProperty("dataport.dataflow_type", "push");
  addProperty("dataport.subscription_type", joined(subscriptionTypes()).c_str());
}

OutPortBase::~OutPortBase() {
  shutdownPort();
}

ReturnCode_t OutPortBase::connect(ConnectorProfile& connector_profile) {
  if (detail::findValue(connector_profile.properties, EndianKey) == nullptr) {
    // Offer both orders, as later peers do; the input port takes the first it supports.
    detail::setString(connector_profile.properties, EndianKey, "little,big");
  }
  return PortBase::connect(connector_profile);
}

std::vector<OpenRTM::PortStatus> OutPortBase::getStatusList() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_statusList;
}

std::optional<OutPortBase::PutFailure> OutPortBase::lastPutFailure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPutFailure;
}

int OutPortBase::connectorCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_connectors->size());
}

std::vector<std::string> OutPortBase::connectorIds() const {
  std::shared_ptr<const ConnectionList> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  std::vector<std::string> ids;
  ids.reserve(connectors->size());
  for (const auto& connector : *connectors) {
    ids.push_back(connector->id());
  }
  return ids;
}

std::uint64_t OutPortBase::droppedSamples() const {
  std::shared_ptr<const ConnectionList> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  std::uint64_t drops = 0;
  for (const auto& connector : *connectors) {
    drops += connector->drops();
  }
  return drops;
}

bool OutPortBase::waitUntilSent(std::chrono::milliseconds timeout) const {
  std::shared_ptr<const ConnectionList> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool sent = true;
  for (const auto& connector : *connectors) {
    sent = connector->waitUntilSent(deadline) && sent;
  }
  return sent;
}

bool OutPortBase::pushSample(const void* sample, EncodeFunction encode) {
  // Declared before the locks below, so that whatever is not kept is freed after them.
  std::shared_ptr<const ConnectionList> connectors;
  std::vector<OpenRTM::PortStatus> statuses;
  Encoding little;
  Encoding big;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
    statuses.swap(m_spareStatuses);  // the storage of the list before last: no allocation
    little.data = std::move(m_spareEncodings[0]);
    big.data = std::move(m_spareEncodings[1]);
  }
  statuses.clear();
  statuses.reserve(connectors->size());
  bool allOk = !connectors->empty();
  std::optional<PutFailure> failure;
  for (const auto& connector : *connectors) {
    Encoding& encoding = connector->littleEndian() ? little : big;
    if (!encoding.done) {
      encoding.done = true;
      try {
        if (!encoding.data) {
          encoding.data = std::make_unique<OpenRTM::CdrData>();
        }
        encode(sample, connector->littleEndian(), *encoding.data);
      } catch (const CORBA::Exception&) {
        encoding.failed = true;  // the sample could not be marshalled: refuse it, send nothing
      }
    }
    OpenRTM::PortStatus status = OpenRTM::PORT_ERROR;
    if (!encoding.failed) {
      status = connector->asynchronous() ? connector->enqueue(encoding.share())
                                         : connector->put(encoding.octets(), failure);
    }
    allOk = allOk && status == OpenRTM::PORT_OK;
    statuses.push_back(status);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_statusList.swap(statuses);
  m_lastPutFailure = std::move(failure);
  m_spareStatuses.swap(statuses);  // the replaced list, for the next write
  keepSpare(m_spareEncodings[0], little.data);
  keepSpare(m_spareEncodings[1], big.data);
  return allOk;
}

ReturnCode_t OutPortBase::publishInterfaces(ConnectorProfile& connector_profile) {
  const coil::Properties props = detail::toProperties(connector_profile.properties);
  const coil::Properties& dataport = detail::dataportNode(props);
  std::string reason = detail::checkConnectionType(dataport, m_dataTypeId, m_dataTypeShortName);
  const std::string subscription = coil::normalize(dataport.getProperty("subscription_type"));
  const auto& offered = subscriptionTypes();
  bool littleEndian = true;
  if (reason.empty() && !subscription.empty() &&
      std::find(offered.begin(), offered.end(), subscription) == offered.end()) {
    reason = "subscription type " + subscription + " is not one of " + joined(offered);
  }
  if (reason.empty() && !detail::readEndian(dataport, littleEndian)) {
    reason = "no supported byte order in " + dataport.getProperty("serializer.cdr.endian");
  }
  if (!reason.empty()) {
    RTC_LOG_ALIKE(LogLevel::Warn, "outport", getName() + ": connection refused",
                  getName() << ": connection " << connector_profile.connector_id.in()
                            << " refused: " << reason);
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile& connector_profile) {
  const char* id = connector_profile.connector_id.in();
  CORBA::Object_var obj;
  const CORBA::Any* ref =
      detail::findValue(connector_profile.properties, "dataport.corba_cdr.inport_ref");
  if (ref == nullptr || !(*ref >>= CORBA::Any::to_object(obj.out()))) {
    obj = CORBA::Object::_nil();
  }
  std::string ior;
  if (CORBA::is_nil(obj) &&
      detail::findString(connector_profile.properties, "dataport.corba_cdr.inport_ior", ior)) {
    try {
      CORBA::ORB_var orb = getOrb();
      if (!CORBA::is_nil(orb)) {
        obj = orb->string_to_object(ior.c_str());
      }
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "outport",
              getName() << ": connection " << id << ": unusable inport_ior: " << e._name());
    }
  }
  if (CORBA::is_nil(obj)) {
    RTC_LOG(LogLevel::Warn, "outport",
            getName() << ": connection " << id << ": the peer published no push endpoint");
    return BAD_PARAMETER;
  }
  const coil::Properties props = detail::toProperties(connector_profile.properties);
  const coil::Properties& dataport = detail::dataportNode(props);
  bool littleEndian = true;
  if (!detail::readEndian(dataport, littleEndian)) {
    return BAD_PARAMETER;
  }
  std::vector<PortService_var> peers;
  PortService_ptr self = getPortRef();
  for (CORBA::ULong i = 0; i < connector_profile.ports.length(); ++i) {
    PortService_ptr port = connector_profile.ports[i];
    if (!CORBA::is_nil(port) && !CORBA::is_nil(self) && !port->_is_equivalent(self)) {
      peers.emplace_back(RTC::PortService::_duplicate(port));
    }
  }
  const bool asynchronous = coil::normalize(dataport.getProperty("subscription_type")) == "new";
  // A put into a peer's blocking buffer may wait the write time-out; past it (and the table's
  // margin over the default one) the peer is not answering.
  const auto putLimit =
      detail::boundOf(detail::RemoteCall::Publish) +
      std::chrono::duration_cast<std::chrono::milliseconds>(limits().maxWriteTimeout -
                                                            PortLimits().maxWriteTimeout);
  // Unchecked: the peer may serve the endpoint under either repository ID.
  auto connection = std::make_shared<detail::OutPortConnection>(
      id, OpenRTM::InPortCdr::_unchecked_narrow(obj), littleEndian, std::move(peers),
      asynchronous, putLimit, [this] { wakeWatch(); });
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto updated = std::make_shared<ConnectionList>(*m_connectors);
    updated->push_back(std::move(connection));
    m_connectors = std::move(updated);
  }
  startWatch();
  return RTC_OK;
}

void OutPortBase::unsubscribeInterfaces(const ConnectorProfile& connector_profile) {
  std::shared_ptr<detail::OutPortConnection> removed;
  {
    std::shared_ptr<const ConnectionList> old;  // the last snapshot is released after the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto updated = std::make_shared<ConnectionList>(*m_connectors);
    const auto it = std::find_if(updated->begin(), updated->end(), [&](const auto& c) {
      return c->id() == connector_profile.connector_id.in();
    });
    if (it == updated->end()) {
      return;
    }
    removed = *it;
    updated->erase(it);
    old = std::move(m_connectors);
    m_connectors = std::move(updated);
  }
  // Outside the lock: what was written before goes out first, for a while.
  removed->stop(detail::PeerAnswerWait);
  if (removed->drops() != 0) {
    RTC_LOG(LogLevel::Info, "outport",
            getName() << ": connection " << removed->id() << " ended having dropped "
                      << removed->drops() << " samples for a slow peer");
  }
}

void OutPortBase::shutdownPort() {
  deactivate();
  stopWatch();
  std::shared_ptr<const ConnectionList> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::move(m_connectors);
    m_connectors = std::make_shared<const ConnectionList>();
  }
  if (old) {
    for (const auto& connection : *old) {
      connection->stop(detail::PeerAnswerWait);
    }
  }
}

void OutPortBase::startWatch() {
  std::lock_guard<std::mutex> lock(m_watchMutex);
  if (m_watch.joinable() || m_watchStop) {
    return;
  }
  m_watch = std::thread([this] { watchConnections(); });
}

void OutPortBase::stopWatch() {
  std::thread watch;
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watchStop = true;
    watch.swap(m_watch);
  }
  m_watchWake.notify_all();
  if (watch.joinable()) {
    watch.join();
  }
}

void OutPortBase::wakeWatch() {
  {
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_checkNow = true;
  }
  m_watchWake.notify_all();
}

void OutPortBase::watchConnections() {
  std::unique_lock<std::mutex> lock(m_watchMutex);
  while (!m_watchStop) {
    const std::chrono::nanoseconds interval = limits().checkInterval;
    m_watchWake.wait_for(lock, interval, [this] { return m_watchStop || m_checkNow; });
    if (m_watchStop) {
      break;
    }
    m_checkNow = false;
    lock.unlock();
    checkConnections();
    lock.lock();
  }
}

void OutPortBase::checkConnections() {
  std::shared_ptr<const ConnectionList> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  const PortLimits bounds = limits();
  const auto callLimit = std::min<std::chrono::nanoseconds>(bounds.checkInterval, PeerCheckWait);
  const detail::RemoteCallLimit limit(
      std::max(std::chrono::milliseconds(1),
               std::chrono::duration_cast<std::chrono::milliseconds>(callLimit)));
  for (const auto& connector : *connectors) {
    const std::uint64_t drops = connector->unreportedDrops();
    if (drops != 0) {
      RTC_LOG_ALIKE(LogLevel::Warn, "outport", getName() + ": samples dropped",
                    getName() << ": connection " << connector->id() << " dropped " << drops
                              << " samples for a slow peer (" << connector->drops()
                              << " in all)");
    }
    const std::string why = connector->checkPeers(std::chrono::steady_clock::now(), bounds);
    if (!why.empty() && retireConnector(connector->id())) {
      RTC_LOG(LogLevel::Warn, "outport",
              getName() << ": connection " << connector->id() << " retired: " << why);
    }
    std::lock_guard<std::mutex> lock(m_watchMutex);
    if (m_watchStop) {
      return;
    }
  }
}

}  // namespace RTC
