// SPDX-License-Identifier: Apache-2.0
// A component in a process of its own, for the execution-context tests to add to their contexts.
//
// Usage: ContextMemberPeer answer|hang
// Prints its reference (an IOR) on one line of standard output and serves until its standard
// input ends. With "hang", onExecute never returns, as a component blocked on its console.
#include <rtm/DataFlowComponentBase.h>
#include <rtm/detail/RuntimeAccess.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

namespace {

class PeerComponent : public RTC::DataFlowComponentBase {
public:
  explicit PeerComponent(bool hang) : RTC::DataFlowComponentBase(nullptr), m_hang(hang) {}
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    while (m_hang) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return RTC::RTC_OK;
  }

private:
  const bool m_hang;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "answer") != 0 && std::strcmp(argv[1], "hang") != 0)) {
    std::cerr << "usage: ContextMemberPeer answer|hang\n";
    return 2;
  }
  const bool hang = std::strcmp(argv[1], "hang") == 0;
  int orbArgc = 1;
  char* orbArgv[] = {argv[0], nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  // Never destroyed (the process ends with _Exit): a hung callback may still be inside it.
  auto comp = std::make_unique<PeerComponent>(hang);
  coil::Properties prop;
  prop.setProperty("instance_name", "Peer0");
  comp->setProperties(prop);
  if (!RTC::detail::ComponentRuntime::activateServant(*comp, orb, poa)) {
    std::cerr << "cannot activate the component\n";
    return 1;
  }
  CORBA::String_var ior = orb->object_to_string(comp->getObjRef());
  std::cout << ior.in() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}
