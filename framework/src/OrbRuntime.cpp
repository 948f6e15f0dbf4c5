// SPDX-License-Identifier: Apache-2.0
// ORB start-up from the corba.* keys and its one-time shutdown.
#include "OrbRuntime.h"

#include <coil/stringutil.h>

#include <cstdlib>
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

bool OrbRuntime::unixEndpointWanted(const coil::Properties& config) {
  return coil::toBool(config.getProperty("corba.endpoint_unix", "YES"), true);
}

std::vector<std::string> OrbRuntime::buildOrbArguments(const coil::Properties& config,
                                                       const std::vector<std::string>& orbArgs,
                                                       const std::string& unixSocketPath) {
  std::vector<std::string> args;
  std::string endpoints = config.getProperty("corba.endpoints");
  if (coil::trim(endpoints).empty()) {
    endpoints = config.getProperty("corba.endpoint");
  }
  std::istringstream extraWords(config.getProperty("corba.args"));
  std::vector<std::string> extra;
  for (std::string word; extraWords >> word;) {
    extra.push_back(word);
  }
  if (!unixSocketPath.empty()) {
    args.push_back("-ORBendPoint");
    args.push_back("giop:unix:" + unixSocketPath);
    // Any endpoint given turns the ORB's own default off: keep the TCP one it would have had,
    // unless corba.endpoints or an -ORBendPoint option chooses the TCP addresses.
    const auto choosesEndpoints = [](const std::vector<std::string>& words) {
      for (const std::string& word : words) {
        if (word.rfind("-ORBendPoint", 0) == 0 && word.rfind("-ORBendPointPublish", 0) != 0) {
          return true;
        }
      }
      return false;
    };
    if (coil::split(endpoints, ",", true).empty() && !choosesEndpoints(extra) &&
        !choosesEndpoints(orbArgs)) {
      args.push_back("-ORBendPoint");
      args.push_back("giop:tcp::");
    }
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
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), orbArgs.begin(), orbArgs.end());
  return args;
}

OrbRuntime::OrbRuntime(const coil::Properties& config, const std::vector<std::string>& orbArgs,
                       const std::string& program)
    : m_unixEndpoint(
          unixEndpointWanted(config)
              ? std::make_unique<UnixEndpoint>([](const char* name) { return std::getenv(name); })
              : nullptr),
      m_args(buildOrbArguments(config, orbArgs,
                               m_unixEndpoint ? m_unixEndpoint->path() : std::string())) {
  // Lets RemoteCallLimit bound one thread's calls; first, so that the user's arguments win.
  // The socket is for this user alone, like the directory it is in.
  m_args.insert(m_args.begin(), {program, "-ORBsupportPerThreadTimeOut", "1",
                                 "-ORBunixTransportPermission", "0600"});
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
  if (m_unixEndpoint) {
    m_unixEndpoint->remove();
  }
}

}  // namespace detail
}  // namespace RTC
