// SPDX-License-Identifier: Apache-2.0
// The runtime behind one run of a tool: the manager made from the tool's command line.
#include "ToolRuntime.h"

#include "manager/ConfigValidation.h"

#include <rtm/Manager.h>

#include <omniORB4/omniORB.h>

namespace tolvan::tools {

namespace {

constexpr const char* CallTimeoutOption = "clientCallTimeOutPeriod";

}  // namespace

ToolRuntime::ToolRuntime(const CommandLine& commandLine) : m_args(commandLine.managerArguments()) {
  // A tool run beside a component reads its ./rtc.conf; what only a component uses is not ours.
  RTC::detail::readConfigurationAsTool();
  RTC::Manager* manager = RTC::Manager::init(m_args.argc(), m_args.argv());
  m_nameServers = commandLine.nameServers();
  if (m_nameServers.empty()) {
    m_nameServers = splitNameServers(manager->getConfig().getProperty("corba.nameservers"));
  }
  for (const auto& arg : commandLine.managerArguments()) {
    m_userCallTimeout = m_userCallTimeout || arg.find(CallTimeoutOption) != std::string::npos;
  }
  m_userCallTimeout =
      m_userCallTimeout ||
      manager->getConfig().getProperty("corba.args").find(CallTimeoutOption) != std::string::npos;
  m_orb = CORBA::ORB::_duplicate(manager->getORB());
  m_poa = PortableServer::POA::_duplicate(manager->getPOA());
  m_ok = manager->activateManager();
  if (m_ok) {
    manager->runManager(true);
  }
}

ToolRuntime::~ToolRuntime() {
  // Drop our references before the ORB goes away under them.
  m_poa = PortableServer::POA::_nil();
  m_orb = CORBA::ORB::_nil();
  RTC::Manager::instance().shutdown();
}

void ToolRuntime::limitCallTime(std::chrono::milliseconds limit) const {
  if (!m_userCallTimeout) {
    omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(limit.count()));
  }
}

CORBA::ORB_ptr ToolRuntime::orb() const {
  return m_orb.in();
}

PortableServer::POA_ptr ToolRuntime::poa() const {
  return m_poa.in();
}

}  // namespace tolvan::tools
