// SPDX-License-Identifier: Apache-2.0
// Activation bookkeeping shared by the runtime's servants.
#include <rtm/detail/ServantActivation.h>

namespace RTC {
namespace detail {

// Returns a reference the caller owns, or nil when the servant is already active. Exceptions from
// the POA pass through; the members are written only after both POA calls succeed, so a failure
// leaves the servant inactive here.
CORBA::Object_ptr ServantActivation::activate(PortableServer::POA_ptr poa,
                                              PortableServer::Servant servant) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!CORBA::is_nil(m_poa)) {
      return CORBA::Object::_nil();
    }
  }
  PortableServer::ObjectId_var oid = poa->activate_object(servant);
  CORBA::Object_var obj = poa->id_to_reference(oid.in());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_poa = PortableServer::POA::_duplicate(poa);
  m_oid = oid._retn();
  return obj._retn();
}

const char* ServantActivation::deactivate() {
  PortableServer::POA_var poa;
  PortableServer::ObjectId_var oid;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // _retn empties the members, so of two concurrent calls only one gets the POA and deactivates;
    // the other sees nil.
    poa = m_poa._retn();
    oid = m_oid._retn();
  }
  if (CORBA::is_nil(poa)) {
    return nullptr;  // never activated, or already deactivated
  }
  try {
    poa->deactivate_object(oid.in());
  } catch (const CORBA::Exception& e) {
    return e._name();
  }
  return nullptr;
}

// The caller owns the returned reference, which is nil while the servant is not active.
PortableServer::POA_ptr ServantActivation::poa() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PortableServer::POA::_duplicate(m_poa);
}

}  // namespace detail
}  // namespace RTC
