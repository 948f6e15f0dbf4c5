// SPDX-License-Identifier: Apache-2.0
// A program's configuration and ORB, without a manager.
#include <rtm/ClientRuntime.h>

#include "manager/ConfigValidation.h"
#include "manager/OrbRuntime.h"
#include "manager/ProcessStartup.h"
#include "util/Logger.h"

namespace RTC {

ClientRuntime::ClientRuntime(int argc, char** argv) {
  // A tool run beside a component reads its ./rtc.conf; what only a component uses is not ours.
  detail::readConfigurationAsTool();
  detail::ProcessSettings settings = detail::readProcessSettings(argc, argv);
  detail::startLog(settings);
  m_orb = detail::startOrb(settings);
  m_config = std::move(settings.config);
}

ClientRuntime::~ClientRuntime() {
  try {
    m_orb->shutdown();
  } catch (const CORBA::Exception& e) {
    RTC_LOG(detail::LogLevel::Error, "manager", "ORB shutdown failed: " << e._name());
  }
  detail::Logger::instance().close();
}

bool ClientRuntime::activate() {
  try {
    m_orb->activate();
  } catch (const CORBA::Exception& e) {
    RTC_LOG(detail::LogLevel::Error, "manager", "cannot activate the POA manager: " << e._name());
    return false;
  }
  return true;
}

CORBA::ORB_ptr ClientRuntime::orb() const {
  return m_orb->orb();
}

PortableServer::POA_ptr ClientRuntime::poa() const {
  return m_orb->poa();
}

}  // namespace RTC
