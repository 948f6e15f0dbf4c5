// SPDX-License-Identifier: Apache-2.0
// The PortService servant: port profile and the connect / notify_connect / disconnect protocol.
#include <rtm/PortBase.h>

#include "port/ConnectorAnswer.h"
#include "util/Logger.h"
#include <rtm/ReturnCodeName.h>
#include <rtm/detail/NVListUtil.h>
#include "util/RemoteCallLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace RTC {

namespace {

// Gives from's buffer to to without copying its elements; from is left empty. A buffer that from
// does not own cannot change owner, so it is copied.
template <typename Sequence>
void moveSequence(Sequence& from, Sequence& to) {
  if (!from.release()) {
    to = from;
    return;
  }
  const CORBA::ULong length = from.length();
  const CORBA::ULong maximum = from.maximum();
  to.replace(maximum, length, from.get_buffer(true), true);
}

// Moves a connector profile without copying its strings, port references or properties. Copies
// made removing the first of n connectors cost n deep copies, so a stop with thousands of
// connections took seconds in copies alone.
void moveProfile(ConnectorProfile& from, ConnectorProfile& to) {
  to.name = from.name._retn();
  to.connector_id = from.connector_id._retn();
  moveSequence(from.ports, to.ports);
  moveSequence(from.properties, to.properties);
}

using detail::LogLevel;
using detail::RemoteCallLimit;

// A random (version 4) UUID: connector ids must be unique across every port that will ever
// share one, and there is no registry to ask.
std::string newConnectorId() {
  std::random_device device;
  unsigned char bytes[16];
  for (std::size_t i = 0; i < sizeof(bytes); i += 4) {
    const unsigned int word = device();
    std::memcpy(bytes + i, &word, 4);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Position of self in ports, or -1. _is_equivalent compares references locally.
long indexOf(const PortServiceList& ports, PortService_ptr self) {
  if (CORBA::is_nil(self)) {
    return -1;
  }
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    if (!CORBA::is_nil(ports[i]) && ports[i]->_is_equivalent(self)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

bool isGone(const CORBA::SystemException& e) {
  return dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e) != nullptr ||
         dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr;
}

// Tells ports[from...] that the connector is gone. The first port that knows the connector
// passes it on itself; ports that are gone or never had it are skipped, so one dead peer does
// not keep the rest connected. RTC_OK unless a port that answered reported another error.
ReturnCode_t notifyDisconnectFrom(const PortServiceList& ports, CORBA::ULong from,
                                  const char* connectorId) {
  for (CORBA::ULong i = from; i < ports.length(); ++i) {
    PortService_var port = RTC::PortService::_duplicate(ports[i]);
    if (CORBA::is_nil(port)) {
      continue;
    }
    if (RemoteCallLimit::capPassed()) {
      // The stop's time for peers is spent: the ports after this one are not told.
      RTC_LOG_ALIKE(
          LogLevel::Warn, "port", "peer-time-spent",
          "notify_disconnect " << connectorId << " not sent: the stop has no time left for peers");
      return RTC_OK;
    }
    try {
      // A peer that does not answer is skipped like one that is gone.
      RemoteCallLimit limit(detail::RemoteCall::NotifyDisconnect);
      const ReturnCode_t rc = port->notify_disconnect(connectorId);
      if (rc == BAD_PARAMETER) {
        continue;  // did not know it, so did not pass it on
      }
      return rc;
    } catch (const CORBA::SystemException& e) {
      if (!isGone(e)) {
        RTC_LOG(LogLevel::Warn, "port",
                "notify_disconnect " << connectorId << " failed: " << e._name());
      }
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "port",
              "notify_disconnect " << connectorId << " failed: " << e._name());
    }
  }
  return RTC_OK;
}

}  // namespace

PortBase::PortBase(const char* name) {
  m_profile.name = name != nullptr ? name : "";
  m_profile.port_ref = RTC::PortService::_nil();
  m_profile.owner = RTObject::_nil();
}

PortBase::~PortBase() {
  // Normally done by the owner already; a port still active must not outlive its servant.
  deactivate();
}

PortProfile* PortBase::get_port_profile() {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return new PortProfile(m_profile);
}

ConnectorProfileList* PortBase::get_connector_profiles() {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return new ConnectorProfileList(m_profile.connector_profiles);
}

ConnectorProfile* PortBase::get_connector_profile(const char* connector_id) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  const ConnectorProfileList& list = m_profile.connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (std::strcmp(list[i].connector_id.in(), connector_id) == 0) {
      return new ConnectorProfile(list[i]);
    }
  }
  return new ConnectorProfile();  // the operation raises nothing: an empty profile means unknown
}

ReturnCode_t PortBase::connect(ConnectorProfile& connector_profile) {
  try {
    if (connector_profile.ports.length() == 0 || CORBA::is_nil(connector_profile.ports[0])) {
      return BAD_PARAMETER;
    }
    if (connector_profile.connector_id.in()[0] == '\0') {
      connector_profile.connector_id = newConnectorId().c_str();
    }
    PortService_var self = selfRef();
    PortService_var first = RTC::PortService::_duplicate(connector_profile.ports[0]);
    if (!CORBA::is_nil(self) && first->_is_equivalent(self)) {
      return notify_connect(connector_profile);
    }
    const ConnectorProfile request(connector_profile);
    ReturnCode_t rc = RTC_ERROR;
    try {
      RemoteCallLimit limit(detail::RemoteCall::NotifyConnect);
      rc = first->notify_connect(connector_profile);
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, "port", "connect failed: " << e._name());
    }
    std::string refused;
    if (rc == RTC_OK) {
      SDOPackage::NVList added;
      refused = detail::checkConnectorAnswer(request, connector_profile, added);
      // What this port stored, its own endpoints among it, went back through the first port.
      ConnectorProfile_var stored = get_connector_profile(request.connector_id.in());
      if (refused.empty() && stored->connector_id.in()[0] != '\0') {
        refused = detail::checkConnectorAnswer(stored.in(), connector_profile, added);
      }
    }
    if (rc == RTC_OK && refused.empty()) {
      return RTC_OK;
    }
    // The chain told whoever it reached to connect; a first port that answered with another
    // profile may have left them (and us) holding it under the id we gave.
    const std::string id = request.connector_id.in();
    if (!refused.empty()) {
      notifyDisconnectFrom(request.ports, 0, id.c_str());
      logNotMade(id, refused);
    }
    if (hasConnector(id)) {
      notify_disconnect(id.c_str());
    }
    connector_profile = request;
    return refused.empty() ? rc : RTC_ERROR;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, "port", "connect failed: " << e._name());
    return RTC_ERROR;
  }
}

ReturnCode_t PortBase::notify_connect(ConnectorProfile& connector_profile) {
  const std::string id = connector_profile.connector_id.in();
  // From publishInterfaces on: the profile as this port sent it on, with its own additions.
  // Everything in it is ours; the next port's answer may only add to it.
  std::optional<ConnectorProfile> request;
  try {
    PortService_var self = selfRef();
    if (id.empty() || indexOf(connector_profile.ports, self) < 0) {
      return BAD_PARAMETER;
    }
    ProfileSize received;
    const std::string tooLarge = checkLimits(connector_profile, received);
    if (!tooLarge.empty()) {
      RTC_LOG_ALIKE(LogLevel::Warn, "port", getName() + ": connection refused",
                    getName() << ": connection " << id << " refused: " << tooLarge);
      return BAD_PARAMETER;
    }
    ReturnCode_t rc = reserveConnection(id);
    if (rc != RTC_OK) {
      return rc;
    }
    rc = publishInterfaces(connector_profile);
    if (rc != RTC_OK) {
      unsubscribeInterfaces(connector_profile);  // whatever it made before it failed
      forgetPending(id);
      return rc;
    }
    request = connector_profile;
    rc = connectNext(connector_profile);
    std::string refused;
    if (rc == RTC_OK) {
      refused = acceptAnswer(*request, received, connector_profile);
    }
    if (rc != RTC_OK || !refused.empty()) {
      // Undone at once, whatever the next port says: no sample is accepted on a connection
      // that nobody reads. After a refused answer the ports after us may hold it as RTC_OK told
      // them, and are told to drop it; after a failure they have undone their own sides.
      unsubscribeInterfaces(*request);
      forgetPending(id);
      connector_profile = *request;
      if (!refused.empty()) {
        disconnectNext(*request);
      }
      logNotMade(id, refused.empty() ? "the next port answered " + std::string(returnCodeName(rc))
                                     : refused);
      return refused.empty() ? rc : RTC_ERROR;
    }
    rc = subscribeInterfaces(connector_profile);
    if (rc != RTC_OK) {
      unsubscribeInterfaces(connector_profile);
      forgetPending(id);
      disconnectNext(connector_profile);
      logNotMade(id, "subscribing failed: " + std::string(returnCodeName(rc)));
      connector_profile = *request;
      return rc;
    }
    std::lock_guard<std::mutex> lock(m_profileMutex);
    m_pendingIds.erase(std::find(m_pendingIds.begin(), m_pendingIds.end(), id));
    ConnectorProfileList& list = m_profile.connector_profiles;
    const CORBA::ULong n = list.length();
    list.length(n + 1);
    list[n] = connector_profile;
    return RTC_OK;
  } catch (const CORBA::Exception& e) {
    // Only the peer calls throw, and each of them is caught where it is made; this is the
    // last guard so that nothing escapes the servant.
    RTC_LOG(LogLevel::Error, "port", "notify_connect " << id << " failed: " << e._name());
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, "port", "notify_connect " << id << " failed: " << e.what());
  }
  try {
    const ConnectorProfile& ours = request ? *request : connector_profile;
    unsubscribeInterfaces(ours);
    disconnectNext(ours);  // ports that never heard of it answer BAD_PARAMETER
    if (request) {
      connector_profile = *request;
    }
  } catch (...) {
    // Already failing; what could be undone has been.
  }
  forgetPending(id);
  return RTC_ERROR;
}

std::string PortBase::acceptAnswer(const ConnectorProfile& request, const ProfileSize& received,
                                   ConnectorProfile& answer) const {
  SDOPackage::NVList added;
  std::string refused = detail::checkConnectorAnswer(request, answer, added);
  if (refused.empty()) {
    refused = checkAdded(received, added);
  }
  if (!refused.empty()) {
    return refused;
  }
  // The request, untouched, and what the answer added after it.
  ConnectorProfile stored(request);
  const CORBA::ULong n = stored.properties.length();
  stored.properties.length(n + added.length());
  for (CORBA::ULong i = 0; i < added.length(); ++i) {
    stored.properties[n + i] = added[i];
  }
  moveProfile(stored, answer);
  return {};
}

std::string PortBase::checkAdded(const ProfileSize& received,
                                 const SDOPackage::NVList& added) const {
  if (added.length() == 0) {
    return {};
  }
  // The bounds apply to what the peers sent, the request and the answer's additions together;
  // what this port added itself (its endpoints) is not counted against them.
  const PortLimits bounds = limits();
  const std::size_t properties = received.properties + added.length();
  if (properties > bounds.maxConnectorProperties) {
    return "the answer adds " + std::to_string(added.length()) + " properties, " +
           std::to_string(properties) + " with the request, more than " +
           std::to_string(bounds.maxConnectorProperties) + " (port.max_connector_properties)";
  }
  cdrMemoryStream encoded;
  added >>= encoded;
  const std::size_t bytes = received.bytes + encoded.bufSize();
  if (bytes > bounds.maxConnectorBytes) {
    return "the answer adds " + std::to_string(encoded.bufSize()) + " bytes, " +
           std::to_string(bytes) + " with the request, more than " +
           std::to_string(bounds.maxConnectorBytes) + " (port.max_connector_bytes)";
  }
  if (std::string why = detail::checkPropertyLimits(added); !why.empty()) {
    return "what the answer adds: " + why;
  }
  return {};
}

void PortBase::logNotMade(const std::string& connector_id, const std::string& why) const {
  RTC_LOG_ALIKE(LogLevel::Warn, "port", getName() + ": connection not made",
                getName() << ": connection " << connector_id << " not made: " << why
                          << "; what this port had made for it is removed");
}

ReturnCode_t PortBase::disconnect(const char* connector_id) {
  ConnectorProfile_var profile = get_connector_profile(connector_id);
  if (profile->connector_id.in()[0] == '\0') {
    return BAD_PARAMETER;
  }
  ReturnCode_t rc = RTC_OK;
  try {
    PortService_var self = selfRef();
    const PortServiceList& ports = profile->ports;
    const long selfIndex = indexOf(ports, self);
    if (selfIndex == 0) {
      rc = notify_disconnect(connector_id);
    } else {
      // ports[0] starts the chain; our own side is removed below if the chain never gets here.
      rc = notifyDisconnectFrom(ports, 0, connector_id);
    }
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, "port", "disconnect " << connector_id << " failed: " << e._name());
    rc = RTC_ERROR;
  }
  if (hasConnector(connector_id)) {
    const ReturnCode_t own = notify_disconnect(connector_id);
    if (rc == RTC_OK && own != BAD_PARAMETER) {
      rc = own;
    }
  }
  return rc;
}

ReturnCode_t PortBase::disconnect_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(m_profileMutex);
    const ConnectorProfileList& list = m_profile.connector_profiles;
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
      ids.emplace_back(list[i].connector_id.in());
    }
  }
  ReturnCode_t result = RTC_OK;
  // Newest first: each connector then leaves from the end of this port's list (and usually of
  // its peer's), so that emptying a port of thousands of connections is linear, not quadratic.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const std::string& id = *it;
    const ReturnCode_t rc = disconnect(id.c_str());
    if (rc != RTC_OK && rc != BAD_PARAMETER && result == RTC_OK) {
      result = rc;  // BAD_PARAMETER: a peer removed it meanwhile, which is what we wanted
    }
  }
  return result;
}

ReturnCode_t PortBase::notify_disconnect(const char* connector_id) {
  ConnectorProfile profile;
  // Taken out of the list first, so that a second notify_disconnect for the same connector
  // (both sides disconnecting at once, or the chain coming back to us) finds nothing.
  if (!takeConnectorProfile(connector_id, profile)) {
    return BAD_PARAMETER;
  }
  return disconnectNext(profile);
}

ReturnCode_t PortBase::reserveConnection(const std::string& connector_id) {
  // A full port gets one chance to make room; a concurrent connect may take that room first.
  for (int look = 0;; ++look) {
    {
      std::lock_guard<std::mutex> lock(m_profileMutex);
      bool known = std::find(m_pendingIds.begin(), m_pendingIds.end(), connector_id) !=
                   m_pendingIds.end();
      const ConnectorProfileList& list = m_profile.connector_profiles;
      for (CORBA::ULong i = 0; i < list.length() && !known; ++i) {
        known = connector_id == list[i].connector_id.in();
      }
      if (known) {
        return BAD_PARAMETER;
      }
      // Connections under way count, so that concurrent connects cannot pass the bound together.
      if (list.length() + m_pendingIds.size() < m_limits.maxConnections) {
        m_pendingIds.push_back(connector_id);
        return RTC_OK;
      }
      if (look > 0) {
        RTC_LOG_ALIKE(LogLevel::Warn, "port",
                      std::string(m_profile.name.in()) + ": connection refused",
                      m_profile.name.in()
                          << ": connection " << connector_id << " refused: the port has "
                          << m_limits.maxConnections
                          << " connections (port.max_connections), none of them idle");
        return BAD_PARAMETER;
      }
    }
    // Outside the lock: the subclass retires through takeConnectorProfile, which takes it.
    makeRoomForConnection();
  }
}

bool PortBase::retireConnector(const std::string& connector_id) {
  ConnectorProfile profile;
  return takeConnectorProfile(connector_id.c_str(), profile);
}

bool PortBase::takeConnectorProfile(const char* connector_id, ConnectorProfile& profile) {
  {
    std::lock_guard<std::mutex> lock(m_profileMutex);
    ConnectorProfileList& list = m_profile.connector_profiles;
    const CORBA::ULong n = list.length();
    CORBA::ULong i = 0;
    while (i < n && std::strcmp(list[i].connector_id.in(), connector_id) != 0) {
      ++i;
    }
    if (i == n) {
      return false;
    }
    moveProfile(list[i], profile);
    for (CORBA::ULong j = i + 1; j < n; ++j) {
      moveProfile(list[j], list[j - 1]);
    }
    list.length(n - 1);
  }
  try {
    unsubscribeInterfaces(profile);
  } catch (const std::exception& e) {
    RTC_LOG(LogLevel::Error, "port", "removing connector " << connector_id << ": " << e.what());
  }
  return true;
}

std::string PortBase::checkLimits(const ConnectorProfile& connector_profile,
                                  ProfileSize& size) const {
  const PortLimits bounds = limits();
  if (connector_profile.properties.length() > bounds.maxConnectorProperties) {
    return std::to_string(connector_profile.properties.length()) + " properties, more than " +
           std::to_string(bounds.maxConnectorProperties) + " (port.max_connector_properties)";
  }
  // The profile as it travels: names, values, ports and all. Counted before anything is made, so
  // that the port's profile stays readable however peers fill theirs.
  cdrMemoryStream encoded;
  connector_profile >>= encoded;
  const std::size_t bytes = encoded.bufSize();
  size = ProfileSize{connector_profile.properties.length(), bytes};
  if (bytes > bounds.maxConnectorBytes) {
    return "the profile takes " + std::to_string(bytes) + " bytes, more than " +
           std::to_string(bounds.maxConnectorBytes) + " (port.max_connector_bytes)";
  }
  // Names a property tree cannot hold, too long or too deep, even within the bytes.
  return detail::checkPropertyLimits(connector_profile.properties);
}

void PortBase::_add_ref() {
  m_latch.acquire();
}

void PortBase::_remove_ref() {
  m_latch.release();
}

CORBA::ULong PortBase::_refcount_value() {
  return static_cast<CORBA::ULong>(m_latch.count());
}

std::string PortBase::getName() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return m_profile.name.in();
}

void PortBase::setName(const char* name) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  m_profile.name = name != nullptr ? name : "";
}

void PortBase::setOwner(RTObject_ptr owner) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  m_profile.owner = RTObject::_duplicate(owner);
}

void PortBase::addProperty(const char* key, const char* value) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  detail::setString(m_profile.properties, key, value);
}

coil::Properties PortBase::getProperties() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return detail::toProperties(m_profile.properties);
}

bool PortBase::activate(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) {
  try {
    CORBA::Object_var obj = m_activation.activate(poa, this);
    if (CORBA::is_nil(obj)) {
      return false;  // active already
    }
    PortService_var ref = RTC::PortService::_narrow(obj);
    std::lock_guard<std::mutex> lock(m_profileMutex);
    m_orb = CORBA::ORB::_duplicate(orb);
    m_objref = RTC::PortService::_duplicate(ref);
    m_profile.port_ref = ref._retn();
    return true;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, "port", "cannot activate port " << getName() << ": " << e._name());
    return false;
  }
}

void PortBase::deactivate() {
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  deactivate([released] { released->set_value(); });
  done.wait();
}

void PortBase::deactivate(std::function<void()> whenReleased) {
  if (const char* failure = m_activation.deactivate()) {
    // The POA went first (ORB shut down): it has released the servant itself.
    RTC_LOG(LogLevel::Debug, "port", "deactivating port " << getName() << ": " << failure);
  }
  m_latch.whenReleased(std::move(whenReleased));
}

PortService_ptr PortBase::getPortRef() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return m_objref.in();
}

void PortBase::setLimits(const PortLimits& limits) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  m_limits = limits;
}

PortLimits PortBase::limits() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return m_limits;
}

PortableServer::POA_ptr PortBase::getPoa() const {
  return m_activation.poa();
}

CORBA::ORB_ptr PortBase::getOrb() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return CORBA::ORB::_duplicate(m_orb);
}

ReturnCode_t PortBase::connectNext(ConnectorProfile& connector_profile) {
  PortService_var self = selfRef();
  const long index = indexOf(connector_profile.ports, self);
  if (index < 0) {
    return BAD_PARAMETER;
  }
  const CORBA::ULong next = static_cast<CORBA::ULong>(index) + 1;
  if (next >= connector_profile.ports.length()) {
    return RTC_OK;  // the last port closes the chain
  }
  PortService_var port = RTC::PortService::_duplicate(connector_profile.ports[next]);
  if (CORBA::is_nil(port)) {
    return BAD_PARAMETER;
  }
  try {
    // Bounded: a peer that never answers must not hold this port (and a stop) for ever; the
    // connection is not one the port reads until the whole chain has answered.
    RemoteCallLimit limit(detail::RemoteCall::NotifyConnect);
    return port->notify_connect(connector_profile);
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, "port",
            "notify_connect " << connector_profile.connector_id.in()
                              << " on the next port failed: " << e._name());
    return RTC_ERROR;
  }
}

ReturnCode_t PortBase::disconnectNext(const ConnectorProfile& connector_profile) {
  PortService_var self = selfRef();
  const long index = indexOf(connector_profile.ports, self);
  if (index < 0) {
    return RTC_OK;
  }
  return notifyDisconnectFrom(connector_profile.ports, static_cast<CORBA::ULong>(index) + 1,
                              connector_profile.connector_id.in());
}

PortService_ptr PortBase::selfRef() const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  return RTC::PortService::_duplicate(m_objref);
}

bool PortBase::hasConnector(const std::string& connector_id) const {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  const ConnectorProfileList& list = m_profile.connector_profiles;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (connector_id == list[i].connector_id.in()) {
      return true;
    }
  }
  return false;
}

void PortBase::forgetPending(const std::string& connector_id) {
  std::lock_guard<std::mutex> lock(m_profileMutex);
  const auto it = std::find(m_pendingIds.begin(), m_pendingIds.end(), connector_id);
  if (it != m_pendingIds.end()) {
    m_pendingIds.erase(it);
  }
}

}  // namespace RTC
