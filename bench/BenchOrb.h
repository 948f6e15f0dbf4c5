// SPDX-License-Identifier: Apache-2.0
// The benchmark process's own ORB, on loopback, with its root POA active.
#pragma once

#include <rtm/idl/DataPortSkel.h>

#include <omniORB4/CORBA.h>

#include <iostream>
#include <string>

namespace tolvan::bench {

// The process's ORB on 127.0.0.1 with its root POA active.
class LoopbackOrb {
public:
  explicit LoopbackOrb(const char* program) {
    std::string name = program;
    std::string endPointOption = "-ORBendPoint";
    // The port after the last colon is left empty, so omniORB picks a free one and several
    // processes can run side by side.
    std::string endPoint = "giop:tcp:127.0.0.1:";
    // ORB_init takes a mutable argc and argv, hence the local strings rather than literals.
    char* argv[] = {name.data(), endPointOption.data(), endPoint.data(), nullptr};
    int argc = 3;
    m_orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
    m_poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var manager = m_poa->the_POAManager();
    // A POA manager starts out holding, so incoming requests would wait until this call.
    manager->activate();
  }
  ~LoopbackOrb() {
    try {
      // Drops the POA reference while the ORB still exists; the member's own destructor then
      // releases only nil.
      m_poa = PortableServer::POA::_nil();
      m_orb->destroy();
    } catch (const CORBA::Exception& e) {
      std::cerr << "destroying the ORB failed: " << e._name() << '\n';
    }
  }
  LoopbackOrb(const LoopbackOrb&) = delete;
  LoopbackOrb& operator=(const LoopbackOrb&) = delete;

  // Borrowed, like poa(): the caller duplicates it to keep it beyond this object.
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr poa() const { return m_poa.in(); }

  std::string toString(CORBA::Object_ptr obj) const {
    CORBA::String_var ior = m_orb->object_to_string(obj);
    return ior.in();
  }
  OpenRTM::InPortCdr_ptr endpoint(const std::string& ior) const {
    CORBA::Object_var obj = m_orb->string_to_object(ior.c_str());
    // Unchecked, so no remote type query is made here; the caller owns the returned reference.
    return OpenRTM::InPortCdr::_unchecked_narrow(obj);
  }

private:
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
};

}  // namespace tolvan::bench
