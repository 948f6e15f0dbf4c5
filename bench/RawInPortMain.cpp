// SPDX-License-Identifier: Apache-2.0
// The echo benchmark's baseline receiver: a bare InPortCdr servant whose put does nothing but
// count and answer PORT_OK, the least any receiver of a connection can do.
//
// Usage: helper_raw_inport COUNT SOCKET; prints its reference on one line, ends after COUNT
// puts. It listens on 127.0.0.1 and on the Unix-domain socket SOCKET, as the runtime's
// programs do, so that a peer on this host reaches it the same way it reaches them.
#include <DataPort.hh>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

class CountingInPort : public POA_OpenRTM::InPortCdr {
public:
  OpenRTM::PortStatus put(const OpenRTM::CdrData& /*data*/) override {
    m_puts.fetch_add(1, std::memory_order_relaxed);
    return OpenRTM::PORT_OK;
  }
  long puts() const { return m_puts.load(std::memory_order_relaxed); }

private:
  std::atomic<long> m_puts{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: helper_raw_inport COUNT SOCKET\n";
    return 2;
  }
  const long count = std::atol(argv[1]);
  char program[] = "helper_raw_inport";
  char endPointOption[] = "-ORBendPoint";
  char endPoint[] = "giop:tcp:127.0.0.1:";
  std::string unixEndPoint = std::string("giop:unix:") + argv[2];
  char* orbArgv[] = {program, endPointOption, endPoint, endPointOption, unixEndPoint.data(),
                     nullptr};
  int orbArgc = 5;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  // Never deactivated: the process ends with _Exit while the POA still holds it.
  static CountingInPort servant;
  PortableServer::ObjectId_var id = poa->activate_object(&servant);
  CORBA::Object_var ref = poa->id_to_reference(id.in());
  CORBA::String_var ior = orb->object_to_string(ref);
  std::cout << ior.in() << std::endl;
  while (servant.puts() < count) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The last reply is on its way; the process ends without tearing the ORB down.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::_Exit(0);
}
