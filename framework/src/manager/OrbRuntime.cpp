// SPDX-License-Identifier: Apache-2.0
// ORB start-up from the corba.* keys and its one-time shutdown.
#include "manager/OrbRuntime.h"

#include "util/Logger.h"
#include "util/RemoteCallLimit.h"
#include "manager/OrbLog.h"

#include <coil/stringutil.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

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

// corba.args as words: blanks separate them, and double or single quotes keep blanks inside one
// (a transport rule is "<address> <actions>").
std::vector<std::string> splitOrbWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (inWord) {
        words.push_back(word);
        word.clear();
        inWord = false;
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) {
    words.push_back(word);
  }
  return words;
}

// Beyond this many connections the ORB's pool serves them, whatever the descriptor limit.
constexpr rlim_t MostThreadsPerConnection = 65536;

// Many idle connections need a descriptor each; the hard limit is what the system allows us.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    RTC_LOG(LogLevel::Warn, "orb",
            "cannot raise the descriptor limit from " << before << ": " << std::strerror(errno));
    return;
  }
  RTC_LOG(LogLevel::Debug, "orb",
          "descriptor limit raised from " << before << " to " << limit.rlim_cur);
}

}  // namespace

std::vector<std::string> OrbRuntime::runtimeDefaults() {
  // One thread per connection up to about as many connections as there can be descriptors:
  // a peer that trickles a request in a byte at a time then holds its own thread only, while
  // the ORB's bounded pool would let a few hundred such peers hold every thread.
  rlimit limit{};
  rlim_t descriptors = MostThreadsPerConnection;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, 1), MostThreadsPerConnection);
  }
  const rlim_t lower = descriptors - descriptors / 4;
  return {// Lets RemoteCallLimit bound one thread's calls.
          "-ORBsupportPerThreadTimeOut", "1",
          // The socket is for this user alone, like the directory it is in.
          "-ORBunixTransportPermission", "0600",
          // Connector names and properties in any language, not only Latin-1.
          "-ORBnativeCharCodeSet", "UTF-8",
          // The log stamps its own lines; without omniORB's stamps, repeated messages stay alike.
          "-ORBtraceTime", "0", "-ORBtraceThreadId", "0",
          // Connections idle that long, and those whose request never finishes arriving, are
          // closed, so that a peer cannot hold descriptors and threads for ever. (A bound on
          // each call's arrival, serverCallTimeOutPeriod, would cost a poll and two fcntl a
          // request and ends no request that stalls; this scan does.)
          "-ORBinConScanPeriod", "30",
          "-ORBthreadPerConnectionUpperLimit", std::to_string(descriptors),
          "-ORBthreadPerConnectionLowerLimit", std::to_string(lower)};
}

std::string OrbRuntime::masterEndpoint(const coil::Properties& config) {
  if (!coil::toBool(config.getProperty("manager.is_master"), false) ||
      !coil::toBool(config.getProperty("manager.corba_servant"), true)) {
    return {};
  }
  const std::string address = coil::trim(config.getProperty("corba.master_manager"));
  return address.empty() ? std::string() : toEndpoint(address);
}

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
  const std::vector<std::string> extra = splitOrbWords(config.getProperty("corba.args"));
  if (!unixSocketPath.empty()) {
    args.push_back("-ORBendPoint");
    args.push_back("giop:unix:" + unixSocketPath);
  }
  const std::string masterAddress = masterEndpoint(config);
  if (!masterAddress.empty()) {
    // The master's fixed address serves its manager under the INS key, but is not put into
    // every reference the process publishes.
    args.push_back("-ORBendPointNoPublish");
    args.push_back(masterAddress);
  }
  if (!unixSocketPath.empty() || !masterAddress.empty()) {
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
  // Before the defaults, which follow the descriptor limit.
  raiseDescriptorLimit();
  // The runtime's choices first, so that the user's arguments win.
  const std::vector<std::string> defaults = runtimeDefaults();
  m_args.insert(m_args.begin(), defaults.begin(), defaults.end());
  m_args.insert(m_args.begin(), program);
  // A bound the user gives every call is kept: the runtime then sets none on references.
  if (std::any_of(m_args.begin(), m_args.end(), [](const std::string& arg) {
        return arg.find("clientCallTimeOutPeriod") != std::string::npos;
      })) {
    detail::RemoteCallLimit::noteEveryCallBounded();
  }
  std::vector<char*> argv;
  for (std::string& arg : m_args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int argc = static_cast<int>(m_args.size());
  routeOrbLogToRuntimeLog();
  const OrbLogCapture startup;
  try {
    m_orb = CORBA::ORB_init(argc, argv.data());
    // The endpoints open with the root POA: an address in use fails here.
    CORBA::Object_var root = m_orb->resolve_initial_references("RootPOA");
    m_poa = PortableServer::POA::_narrow(root);
  } catch (const CORBA::Exception&) {
    // What the ORB said is the reason; the caller names the failure.
    for (const std::string& line : startup.lines()) {
      std::cerr << program << ": " << line << '\n';
    }
    throw;
  }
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
