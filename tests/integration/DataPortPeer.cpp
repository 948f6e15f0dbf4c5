// SPDX-License-Identifier: Apache-2.0
// A peer process for the data-port tests: its own ORB and OutPort, connected to an IOR given.
//
// Usage: DataPortPeer <input port IOR> <sample count> disconnect|stay
// Connects [own OutPort, the input port] through connect() on its OutPort, reports whether the
// published endpoint answers _is_a for both repository IDs, writes the samples (sec = 1..count,
// text "sample-<sec>") and then either disconnects or waits for the end of its standard input.
// Each step is one line on standard output; the exit code is 0 when every step worked.
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int run(CORBA::ORB_ptr orb, const char* ior, int count, bool disconnect) {
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  RTC::TimedString value;
  RTC::OutPort<RTC::TimedString> out("peer", value);
  if (!out.activate(orb, poa)) {
    std::cout << "activate failed" << std::endl;
    return 1;
  }
  CORBA::Object_var target = orb->string_to_object(ior);
  RTC::PortService_var inPort = RTC::PortService::_narrow(target);

  RTC::ConnectorProfile profile = RTC::detail::ConnectorProfileBuilder("peer-connector")
                                      .ports({out.getPortRef(), inPort.in()})
                                      .pushOverCdr()
                                      .subscriptionType("flush")
                                      .dataType("IDL:RTC/TimedString:1.0")
                                      .build();
  const RTC::ReturnCode_t rc = out.connect(profile);
  std::cout << "connect " << rc << ' ' << profile.connector_id.in() << std::endl;
  if (rc != RTC::RTC_OK) {
    return 1;
  }

  // A remote _is_a: the question goes to the other process's endpoint servant.
  bool plain = false;
  bool prefixed = false;
  for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
    if (std::strcmp(profile.properties[i].name.in(), "dataport.corba_cdr.inport_ref") == 0) {
      CORBA::Object_var endpoint;
      if (profile.properties[i].value >>= CORBA::Any::to_object(endpoint.out())) {
        plain = endpoint->_is_a("IDL:OpenRTM/InPortCdr:1.0");
        prefixed = endpoint->_is_a("IDL:openrtm.aist.go.jp/OpenRTM/InPortCdr:1.0");
      }
    }
  }
  std::cout << "is_a " << plain << ' ' << prefixed << std::endl;

  bool allWritten = true;
  for (int sec = 1; sec <= count; ++sec) {
    value.tm.sec = static_cast<CORBA::ULong>(sec);
    value.tm.nsec = 0;
    value.data = ("sample-" + std::to_string(sec)).c_str();
    allWritten = out.write() && allWritten;
  }
  std::cout << "written " << count << ' ' << (allWritten ? "ok" : "failed") << std::endl;

  if (disconnect) {
    const RTC::ReturnCode_t drc = out.disconnect_all();
    std::cout << "disconnected " << drc << std::endl;
    allWritten = allWritten && drc == RTC::RTC_OK;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  out.deactivate();
  return allWritten && plain && prefixed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: DataPortPeer <input port IOR> <sample count> disconnect|stay\n";
    return 2;
  }
  const char* ior = argv[1];
  const int count = std::atoi(argv[2]);
  const bool disconnect = std::strcmp(argv[3], "disconnect") == 0;

  char program[] = "DataPortPeer";
  char endPointOption[] = "-ORBendPoint";
  char endPoint[] = "giop:tcp:127.0.0.1:";
  char* orbArgv[] = {program, endPointOption, endPoint, nullptr};
  int orbArgc = 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv);
  int status = 1;
  try {
    status = run(orb, ior, count, disconnect);
  } catch (const CORBA::Exception& e) {
    std::cout << "exception " << e._name() << std::endl;
  }
  orb->destroy();
  return status;
}
