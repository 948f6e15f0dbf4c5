// SPDX-License-Identifier: Apache-2.0
// The PortService servant: port profile and the connection protocol shared by every port.
#pragma once

#include <coil/Properties.h>
#include <rtm/PortLimits.h>
#include <rtm/detail/ServantActivation.h>
#include <rtm/detail/ServantReleaseLatch.h>
#include <rtm/idl/RTCSkel.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

/// A port: answers RTC::PortService and runs the standard connect/notify_connect protocol; the
/// subclasses publish and subscribe the interfaces of each connection.
///
/// The object belongs to its component; the POA's references are counted in a latch and never
/// delete it. Every call the port makes to a peer port is bounded in time (see RemoteCallLimit).
class PortBase : public virtual POA_RTC::PortService, public virtual PortableServer::ServantBase {
public:
  explicit PortBase(const char* name = "");
  virtual ~PortBase();
  PortBase(const PortBase&) = delete;
  PortBase& operator=(const PortBase&) = delete;

  // RTC::PortService
  PortProfile* get_port_profile() override;
  ConnectorProfileList* get_connector_profiles() override;
  ConnectorProfile* get_connector_profile(const char* connector_id) override;
  ReturnCode_t connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t disconnect(const char* connector_id) override;
  ReturnCode_t disconnect_all() override;
  ReturnCode_t notify_connect(ConnectorProfile& connector_profile) override;
  ReturnCode_t notify_disconnect(const char* connector_id) override;

  void _add_ref() override;
  void _remove_ref() override;
  CORBA::ULong _refcount_value() override;

  /// The profile name ("<instance>.<port>").
  std::string getName() const;
  void setName(const char* name);
  /// The owning component, shown in the profile.
  void setOwner(RTObject_ptr owner);
  /// Adds or replaces one of the port's properties (a string Any in the profile).
  void addProperty(const char* key, const char* value);
  /// The port's properties as a property set.
  coil::Properties getProperties() const;

  /// Activates the servant in poa and keeps the reference; false if it fails. orb is the one
  /// poa belongs to: connections turn references to and from text through it.
  bool activate(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa);
  /// Deactivates the servant and waits until the POA has let go of it (calls in progress have
  /// returned).
  void deactivate();
  /// As deactivate(), without waiting: whenReleased runs once the POA has let go, at once or
  /// later on the thread of the last call in progress.
  void deactivate(std::function<void()> whenReleased);
  /// The port's reference once activated (not duplicated); nil before.
  PortService_ptr getPortRef() const;

  /// Sets the port's bounds; connections made before keep what they were given.
  void setLimits(const PortLimits& limits);
  /// The port's bounds.
  PortLimits limits() const;

protected:
  /// Creates this port's side of the connection and writes what peers need into the profile.
  virtual ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) = 0;
  /// Takes what the peers published in the profile.
  virtual ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) = 0;
  /// Removes this port's side of the connection named by the profile's connector_id.
  virtual void unsubscribeInterfaces(const ConnectorProfile& connector_profile) = 0;
  /// Called when a connect finds the port at its maxConnections: retires a connection the port
  /// can do without (with a line in the log) and returns true, or returns false to refuse the
  /// connect. This one keeps every connection.
  virtual bool makeRoomForConnection() { return false; }

  /// The POA the port is active in, as a new reference the caller releases; nil before
  /// activate() and after deactivate(). Subclasses activate their connection endpoints there.
  PortableServer::POA_ptr getPoa() const;
  /// The ORB given to activate(), as a new reference the caller releases; nil before.
  CORBA::ORB_ptr getOrb() const;

  /// Removes the connector from the profile and this port's side of it without telling any
  /// peer (the peer is gone); false when the port does not have it.
  bool retireConnector(const std::string& connector_id);

private:
  ReturnCode_t connectNext(ConnectorProfile& connector_profile);
  ReturnCode_t disconnectNext(const ConnectorProfile& connector_profile);
  PortService_ptr selfRef() const;
  bool hasConnector(const std::string& connector_id) const;
  void forgetPending(const std::string& connector_id);
  ReturnCode_t reserveConnection(const std::string& connector_id);
  bool takeConnectorProfile(const char* connector_id, ConnectorProfile& profile);
  // What the peers sent: properties and encoded bytes of a request as it arrived.
  struct ProfileSize {
    std::size_t properties = 0;
    std::size_t bytes = 0;
  };
  std::string checkLimits(const ConnectorProfile& connector_profile, ProfileSize& size) const;
  // Checks the next port's answer against request; on success answer becomes the request with
  // the answer's additions. Returns why the answer is refused, or an empty string.
  std::string acceptAnswer(const ConnectorProfile& request, const ProfileSize& received,
                           ConnectorProfile& answer) const;
  std::string checkAdded(const ProfileSize& received, const SDOPackage::NVList& added) const;
  void logNotMade(const std::string& connector_id, const std::string& why) const;

  detail::ServantReleaseLatch m_latch;
  // Guards m_profile (name, properties, owner, connector profiles), m_objref, m_orb, m_limits
  // and m_pendingIds: ORB threads run connect/disconnect and get_port_profile concurrently. Never
  // held across a remote call or a subclass hook.
  mutable std::mutex m_profileMutex;
  PortProfile m_profile;
  PortService_var m_objref;
  CORBA::ORB_var m_orb;
  detail::ServantActivation m_activation;
  // Connector ids whose notify_connect is under way, so a second one with the same id is refused
  // (guarded by m_profileMutex).
  std::vector<std::string> m_pendingIds;
  PortLimits m_limits;
};

}  // namespace RTC
