// SPDX-License-Identifier: Apache-2.0
// What a program that only calls components needs: its configuration and an ORB.
#pragma once

#include <coil/Properties.h>
#include <omniORB4/CORBA.h>

#include <memory>

namespace RTC {

namespace detail {
class OrbRuntime;
}  // namespace detail

/// The configuration, read from the command line as Manager::init reads it (rtc.conf, -f, -o,
/// -ORB options, with the same messages and exit statuses), the log, and the ORB with its root
/// POA. Unlike a Manager it hosts no component: it installs no signal handlers, leaves standard
/// error as it is, binds no names and runs no loop; the ORB serves on its own threads. A
/// program that hosts a component uses Manager instead, and never both.
class ClientRuntime {
public:
  /// Reads the configuration and starts the log and the ORB; ends the process as
  /// Manager::init does when one of them cannot be had.
  ClientRuntime(int argc, char** argv);
  /// Shuts the ORB down, then closes the log; must not run inside an upcall.
  ~ClientRuntime();
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;

  /// Lets the POA dispatch requests (to the program's own servants); false, with a log line,
  /// when it cannot.
  bool activate();
  /// Not owned by the caller.
  CORBA::ORB_ptr orb() const;
  /// Not owned by the caller.
  PortableServer::POA_ptr poa() const;
  const coil::Properties& config() const { return m_config; }

private:
  coil::Properties m_config;
  std::unique_ptr<detail::OrbRuntime> m_orb;
};

}  // namespace RTC
