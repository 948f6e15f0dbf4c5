// SPDX-License-Identifier: Apache-2.0
// ORB start-up from the corba.* keys and its one-time shutdown.
#include "OrbRuntime.h"

#include <coil/stringutil.h>

#include <sstream>

namespace RTC {
namespace detail {

namespace {

// "host:port", ":port", "host", "host:" or a full "giop:..." endpoint → an omniORB endpoint.
std::string toEndpoint(const std::string& entry) {
  if (entry.rfind("giop:", 0) == 0) {
    return entry;
  }
  if (entry.find(':') == std::string::npos) {
    return "giop:tcp:" + entry + ":";
  }
  return "giop:tcp:" + entry;
}

}  // namespace

std::vector<std::string> OrbRuntime::buildOrbArguments(const coil::Properties& config,
                                                       const std::vector<std::string>& orbArgs) {
  std::vector<std::string> args;
  std::string endpoints = config.getProperty("corba.endpoints");
  if (coil::trim(endpoints).empty()) {
    endpoints = config.getProperty("corba.endpoint");
  }
  for (const std::string& entry : coil::split(endpoints, ",", true)) {
    if (coil::normalize(entry) == "all") {
      args.push_back("-ORBendPointPublish");
      args.push_back("all(addr)");
      continue;
    }
    args.push_back("-ORBendPoint");
    args.push_back(toEndpoint(entry));
  }
  std::istringstream extra(config.getProperty("corba.args"));
  for (std::string word; extra >> word;) {
    args.push_back(word);
  }
  args.insert(args.end(), orbArgs.begin(), orbArgs.end());
  return args;
}

OrbRuntime::OrbRuntime(const coil::Properties& config, const std::vector<std::string>& orbArgs,
                       const std::string& program)
    : m_args(buildOrbArguments(config, orbArgs)) {
  // Lets RemoteCallLimit bound one thread's calls; first, so that the user's arguments win.
  m_args.insert(m_args.begin(), {program, "-ORBsupportPerThreadTimeOut", "1"});
  std::vector<char*> argv;
  for (std::string& arg : m_args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int argc = static_cast<int>(m_args.size());
  m_orb = CORBA::ORB_init(argc, argv.data());
  CORBA::Object_var root = m_orb->resolve_initial_references("RootPOA");
  m_poa = PortableServer::POA::_narrow(root);
}

OrbRuntime::~OrbRuntime() {
  try {
    shutdown();
  } catch (const CORBA::Exception&) {
    // Nothing more can be done while the process ends.
  }
}

void OrbRuntime::activate() {
  PortableServer::POAManager_var manager = m_poa->the_POAManager();
  manager->activate();
}

void OrbRuntime::shutdown() {
  std::lock_guard<std::mutex> lock(m_shutdownMutex);
  if (m_down) {
    return;
  }
  m_down = true;
  m_orb->shutdown(true);
  m_orb->destroy();
}

}  // namespace detail
}  // namespace RTC
