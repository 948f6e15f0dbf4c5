// SPDX-License-Identifier: Apache-2.0
// The output port apart from its data type: pushes each sample to every connection over corba_cdr.
#include <rtm/OutPortBase.h>

#include "port/DataPortSettings.h"
#include "util/Logger.h"
#include <rtm/detail/NVListUtil.h>

#include <coil/stringutil.h>

#include <algorithm>

namespace RTC {

using detail::LogLevel;

namespace {
constexpr const char* EndianKey = "dataport.serializer.cdr.endian";

// Encoded buffers up to this size are kept for the next write; larger ones are freed so that
// one big sample does not hold its memory for the port's life.
constexpr CORBA::ULong SpareEncodingLimit = 1024 * 1024;

// One encoding of the sample per byte order, made when the first connection needs it, into the
// buffer the port's last write left when there is one.
struct Encoding {
  std::unique_ptr<OpenRTM::CdrData> data;
  bool done = false;
  bool failed = false;
};

// Keeps used for the next write when there is room for it and it is not too big.
void keepSpare(std::unique_ptr<OpenRTM::CdrData>& spare, std::unique_ptr<OpenRTM::CdrData>& used) {
  if (!spare && used && used->maximum() <= SpareEncodingLimit) {
    spare = std::move(used);
  }
}
// Whether a put that raised may still have delivered its sample: a reply that timed out or was
// lost says nothing about the request.
bool mayHaveArrived(const CORBA::SystemException& e) {
  if (CORBA::TIMEOUT::_downcast(&e) != nullptr) {
    return true;
  }
  const bool lostConnection =
      CORBA::COMM_FAILURE::_downcast(&e) != nullptr || CORBA::TRANSIENT::_downcast(&e) != nullptr;
  return lostConnection && e.completed() != CORBA::COMPLETED_NO;
}
}  // namespace

OutPortBase::OutPortBase(const char* name, const char* dataTypeId, const char* dataTypeShortName)
    : PortBase(name),
      m_dataTypeId(dataTypeId),
      m_dataTypeShortName(dataTypeShortName),
      m_connectors(std::make_shared<const ConnectorList>()) {
  addProperty("port.port_type", "DataOutPort");
  addProperty("dataport.data_type", dataTypeId);
  addProperty("dataport.interface_type", "corba_cdr");
  addProperty("dataport.dataflow_type", "push");
  addProperty("dataport.subscription_type", "flush");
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
  std::shared_ptr<const ConnectorList> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  std::vector<std::string> ids;
  ids.reserve(connectors->size());
  for (const Connector& connector : *connectors) {
    ids.push_back(connector.id);
  }
  return ids;
}

bool OutPortBase::pushSample(const void* sample, EncodeFunction encode) {
  // Declared before the locks below, so that whatever is not kept is freed after them.
  std::shared_ptr<const ConnectorList> connectors;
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
  for (const Connector& connector : *connectors) {
    Encoding& encoding = connector.littleEndian ? little : big;
    if (!encoding.done) {
      encoding.done = true;
      try {
        if (!encoding.data) {
          encoding.data = std::make_unique<OpenRTM::CdrData>();
        }
        encode(sample, connector.littleEndian, *encoding.data);
      } catch (const CORBA::Exception&) {
        encoding.failed = true;  // the sample could not be marshalled: refuse it, send nothing
      }
    }
    OpenRTM::PortStatus status = OpenRTM::PORT_ERROR;
    if (!encoding.failed) {
      try {
        status = connector.peer->put(*encoding.data);
      } catch (const CORBA::SystemException& e) {
        status = OpenRTM::UNKNOWN_ERROR;
        failure = PutFailure{e._name(), mayHaveArrived(e)};
      } catch (const CORBA::Exception& e) {
        status = OpenRTM::UNKNOWN_ERROR;
        failure = PutFailure{e._name(), false};
      }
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
  bool littleEndian = true;
  if (reason.empty() && !subscription.empty() && subscription != "flush" && subscription != "new") {
    reason = "subscription type " + subscription + " is not flush or new";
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
  Connector connector{id, OpenRTM::InPortCdr::_nil(), true};
  if (!detail::readEndian(detail::dataportNode(props), connector.littleEndian)) {
    return BAD_PARAMETER;
  }
  // Unchecked: the peer may serve the endpoint under either repository ID.
  connector.peer = OpenRTM::InPortCdr::_unchecked_narrow(obj);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto updated = std::make_shared<ConnectorList>(*m_connectors);
  updated->push_back(std::move(connector));
  m_connectors = std::move(updated);
  return RTC_OK;
}

void OutPortBase::unsubscribeInterfaces(const ConnectorProfile& connector_profile) {
  std::shared_ptr<const ConnectorList> old;  // the last snapshot is released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  auto updated = std::make_shared<ConnectorList>(*m_connectors);
  const auto it = std::find_if(updated->begin(), updated->end(), [&](const Connector& c) {
    return c.id == connector_profile.connector_id.in();
  });
  if (it == updated->end()) {
    return;
  }
  updated->erase(it);
  old = std::move(m_connectors);
  m_connectors = std::move(updated);
}

void OutPortBase::shutdownPort() {
  deactivate();
  std::shared_ptr<const ConnectorList> old;
  std::lock_guard<std::mutex> lock(m_mutex);
  old = std::move(m_connectors);
  m_connectors = std::make_shared<const ConnectorList>();
}

}  // namespace RTC
