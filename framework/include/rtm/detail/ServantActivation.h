// SPDX-License-Identifier: Apache-2.0
// Where a servant is active (its POA and object id), so that it is deactivated exactly once.
#pragma once

#include <omniORB4/CORBA.h>

#include <mutex>

namespace RTC {
namespace detail {

/// One servant's activation in a POA. Activation and deactivation may come from different
/// threads (creation on the main thread, exit on an ORB thread, shutdown on the manager's).
class ServantActivation {
public:
  /// Activates servant in poa and returns its new reference; nil when it is active already.
  /// Throws what the POA throws.
  CORBA::Object_ptr activate(PortableServer::POA_ptr poa, PortableServer::Servant servant);
  /// Deactivates the servant if it is active; later calls do nothing. Returns the name of the
  /// exception the POA raised (it has then let go of the servant itself: the ORB is down), or
  /// null.
  const char* deactivate();
  /// The POA the servant is active in (a new reference), nil when inactive.
  PortableServer::POA_ptr poa() const;

private:
  mutable std::mutex m_mutex;  // guards m_poa and m_oid
  PortableServer::POA_var m_poa;
  PortableServer::ObjectId_var m_oid;
};

}  // namespace detail
}  // namespace RTC
