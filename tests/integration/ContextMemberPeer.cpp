// SPDX-License-Identifier: Apache-2.0
// A component in a process of its own, for the execution-context tests to add to their contexts.
//
// Usage: ContextMemberPeer answer|hang|slow
// Prints its reference (an IOR) on one line of standard output and serves until its standard
// input ends. With "hang", onExecute never returns, as a component blocked on its console; with
// "slow", it takes 1.9 s (under the context's 2 s bound on a call) and prints "executing" when
// it begins and "executed" when it ends, one line each.
#include <rtm/DataFlowComponentBase.h>
#include <rtm/detail/RuntimeAccess.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

namespace {

enum class Mode { Answer, Hang, Slow };

class PeerComponent : public RTC::DataFlowComponentBase {
public:
  explicit PeerComponent(Mode mode) : RTC::DataFlowComponentBase(nullptr), m_mode(mode) {}
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    while (m_mode == Mode::Hang) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (m_mode == Mode::Slow) {
      std::cout << "executing" << std::endl;
      std::this_thread::sleep_for(std::chrono::milliseconds(1900));
      std::cout << "executed" << std::endl;
    }
    return RTC::RTC_OK;
  }

private:
  const Mode m_mode;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "answer" && mode != "hang" && mode != "slow") {
    std::cerr << "usage: ContextMemberPeer answer|hang|slow\n";
    return 2;
  }
  int orbArgc = 1;
  char* orbArgv[] = {argv[0], nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  // Never destroyed (the process ends with _Exit): a hung callback may still be inside it.
  auto comp = std::make_unique<PeerComponent>(mode == "hang"   ? Mode::Hang
                                              : mode == "slow" ? Mode::Slow
                                                               : Mode::Answer);
  coil::Properties prop;
  prop.setProperty("instance_name", "Peer0");
  comp->setProperties(prop);
  if (!RTC::detail::ComponentAccess::activateServant(*comp, orb, poa)) {
    std::cerr << "cannot activate the component\n";
    return 1;
  }
  CORBA::String_var ior = orb->object_to_string(comp->getObjRef());
  std::cout << ior.in() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}
