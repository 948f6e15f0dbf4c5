// SPDX-License-Identifier: Apache-2.0
// A peer on an ORB of its own, whose code set its -ORB options choose: it makes a connection on
// a component's input port with a given connector name and property value, reads the port's
// connections back and says what came back.
//
// Usage: ConnectorTextPeer <corbaname URL of the component> <connector name> <property value>
//        [-ORB options]
// Prints "connect <return code>", then "name <hex>" and "value <hex>" as read back (octets in
// hex), or "failed <exception>". Disconnects at the end. Exit code 0 when every call worked.
#include <RTC.hh>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* LabelKey = "tolvan.test.label";

std::string hex(const char* text) {
  std::ostringstream out;
  for (const char* p = text; *p != '\0'; ++p) {
    out << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<unsigned>(static_cast<unsigned char>(*p));
  }
  return out.str();
}

RTC::PortService_ptr inputPort(CORBA::ORB_ptr orb, const char* url) {
  CORBA::Object_var obj = orb->string_to_object(url);
  RTC::RTObject_var component = RTC::RTObject::_narrow(obj);
  RTC::PortServiceList_var ports = component->get_ports();
  if (ports->length() == 0) {
    throw CORBA::BAD_PARAM();
  }
  return RTC::PortService::_duplicate(ports[0]);
}

int run(CORBA::ORB_ptr orb, const char* url, const char* name, const char* value) {
  RTC::PortService_var port = inputPort(orb, url);
  // The input port alone, as scripts connect before they push by hand.
  RTC::ConnectorProfile profile;
  profile.name = name;
  profile.connector_id = "";
  profile.ports.length(1);
  profile.ports[0] = RTC::PortService::_duplicate(port);
  const char* const settings[][2] = {{"dataport.dataflow_type", "push"},
                                     {"dataport.interface_type", "corba_cdr"},
                                     {"dataport.subscription_type", "flush"},
                                     {"dataport.data_type", "IDL:RTC/TimedString:1.0"},
                                     {LabelKey, value}};
  profile.properties.length(5);
  for (CORBA::ULong i = 0; i < 5; ++i) {
    profile.properties[i].name = settings[i][0];
    profile.properties[i].value <<= settings[i][1];
  }
  const RTC::ReturnCode_t rc = port->connect(profile);
  std::cout << "connect " << rc << std::endl;
  if (rc != RTC::RTC_OK) {
    return 1;
  }
  RTC::ConnectorProfileList_var listed = port->get_connector_profiles();
  int status = 1;
  for (CORBA::ULong i = 0; i < listed->length(); ++i) {
    if (std::strcmp(listed[i].connector_id.in(), profile.connector_id.in()) != 0) {
      continue;
    }
    std::cout << "name " << hex(listed[i].name.in()) << std::endl;
    for (CORBA::ULong j = 0; j < listed[i].properties.length(); ++j) {
      const char* text = nullptr;
      if (std::strcmp(listed[i].properties[j].name.in(), LabelKey) == 0 &&
          (listed[i].properties[j].value >>= text)) {
        std::cout << "value " << hex(text) << std::endl;
        status = 0;
      }
    }
  }
  port->disconnect(profile.connector_id.in());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ConnectorTextPeer URL NAME VALUE [-ORB options]" << std::endl;
    return 2;
  }
  const std::string url = argv[1];
  const std::string name = argv[2];
  const std::string value = argv[3];
  // The ORB sees the program's name and the options after the three arguments.
  argv[3] = argv[0];
  int orbArgc = argc - 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv + 3);
  int status = 1;
  try {
    status = run(orb, url.c_str(), name.c_str(), value.c_str());
  } catch (const CORBA::Exception& e) {
    std::cout << "failed " << e._name() << std::endl;
  }
  orb->destroy();
  return status;
}
