// SPDX-License-Identifier: Apache-2.0
// The component servant: its ports.
#include "component/RTObjectState.h"

#include "port/DataPortSettings.h"
#include "util/Logger.h"

#include <rtm/InPortBase.h>
#include <rtm/Manager.h>
#include <rtm/OutPortBase.h>
#include <rtm/PortBase.h>

#include <mutex>
#include <string>
#include <vector>

namespace RTC {

namespace {

using detail::LogLevel;

constexpr const char* LogModule = detail::RTObjectLog;

}  // namespace

// ---- Ports

bool RTObject_impl::addInPort(const char* name, InPortBase& inport) {
  PortBase& port = inport;
  // Qualifies the port name with the instance name, so port "in" of instance "Filter0" becomes
  // "Filter0.in", and a null name leaves "Filter0.". It must be set before addPort, which compares
  // and logs it.
  port.setName((std::string(getInstanceName()) + "." + (name != nullptr ? name : "")).c_str());
  return addPort(port);
}

bool RTObject_impl::addOutPort(const char* name, OutPortBase& outport) {
  PortBase& port = outport;
  port.setName((std::string(getInstanceName()) + "." + (name != nullptr ? name : "")).c_str());
  return addPort(port);
}

bool RTObject_impl::addPort(PortBase& port) {
  const std::string name = port.getName();
  std::vector<PortBase*> ports;
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
  RTObject_var self;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Copies the list and duplicates the references, so that the calls into the ports below run
    // without the state mutex.
    ports = m_state->ports;
    orb = CORBA::ORB::_duplicate(m_state->orb);
    poa = PortableServer::POA::_duplicate(m_state->poa);
    self = ::RTC::RTObject::_duplicate(m_state->objref);
  }
  for (PortBase* other : ports) {
    if (other == &port || other->getName() == name) {
      RTC_LOG(LogLevel::Warn, LogModule, "port " << name << " is already added");
      return false;
    }
  }
  // Tested before the port is configured: owner, hook and limits are set only when there is a POA
  // to activate it in.
  if (CORBA::is_nil(poa)) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << ": the component is not active");
    return false;
  }
  port.setOwner(self.in());
  // The cast gives null for a port that is not an input port, which then gets no arrival hook.
  if (auto* inport = dynamic_cast<InPortBase*>(&port)) {
    inport->setArrivalHook(m_state->arrivals);
  }
  // The runtime's port.* settings, overridden by the component's own profile.
  coil::Properties portSettings;
  if (m_manager != nullptr) {
    if (const coil::Properties* runtime = m_manager->getConfig().findNode("port")) {
      portSettings.getNode("port") << *runtime;
    }
  }
  if (const coil::Properties* own = getProperties().findNode("port")) {
    portSettings.getNode("port") << *own;
  }
  PortLimits limits;
  std::string badLimit;
  // A bad limit is logged but does not refuse the port, which goes on with what limits holds after
  // the read.
  if (!detail::readPortLimits(portSettings, limits, badLimit)) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << ": " << badLimit);
  }
  port.setLimits(limits);
  if (!port.activate(orb.in(), poa.in())) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << " cannot be activated");
    return false;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Listed only after activation succeeded, so get_ports() never sees a port that failed. The
  // pointer is not owned.
  m_state->ports.push_back(&port);
  return true;
}

PortServiceList* RTObject_impl::get_ports() {
  PortServiceList_var list = new PortServiceList;
  std::vector<PortBase*> ports;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ports = m_state->ports;
  }
  for (PortBase* port : ports) {
    // The reference is borrowed, hence the duplicate below. Nil ones are skipped without a gap:
    // three ports, one of them nil, give length 2.
    PortService_ptr ref = port->getPortRef();
    if (!CORBA::is_nil(ref)) {
      const CORBA::ULong index = list->length();
      list->length(index + 1);
      list[index] = PortService::_duplicate(ref);
    }
  }
  return list._retn();
}

}  // namespace RTC
