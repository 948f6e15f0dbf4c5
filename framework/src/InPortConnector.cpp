// SPDX-License-Identifier: Apache-2.0
// One connection of an input port: its sink, its push endpoint and what the profile publishes.
#include "InPortConnector.h"

#include "Logger.h"

#include <utility>

namespace RTC {
namespace detail {

InPortConnector::InPortConnector(std::string connectorId, std::shared_ptr<InPortSink> sink,
                                 PortableServer::POA_ptr poa)
    : m_id(std::move(connectorId)),
      m_sink(std::move(sink)),
      m_poa(PortableServer::POA::_duplicate(poa)),
      m_endpoint(new CdrPushEndpoint(m_sink)) {
  m_oid = m_poa->activate_object(m_endpoint.in());
  try {
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = OpenRTM::InPortCdr::_narrow(obj);
    // The ORB is already running (the port is active in it); ORB_init hands back that one.
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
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

}  // namespace detail
}  // namespace RTC
