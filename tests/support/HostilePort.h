// SPDX-License-Identifier: Apache-2.0
// A peer port that answers the connection protocol its own way, for tests of what a port accepts.
#pragma once

#include <RTC.hh>

#include <functional>
#include <mutex>
#include <utility>

namespace tolvan::test {

/// A PortService servant of another framework. Its notify_connect passes the profile on to the
/// next port of the chain, as the protocol says, unless told not to; then answer may change the
/// profile that goes back and chooses the return code. It records the profile as it was before
/// answer changed it, endpoints of the ports after it included. Needs the RTC stubs (a test that
/// includes it links them).
class HostilePort : public virtual POA_RTC::PortService {
public:
  using Answer = std::function<RTC::ReturnCode_t(RTC::ConnectorProfile&)>;

  explicit HostilePort(Answer answer = {}, bool passOn = true)
      : m_answer(std::move(answer)), m_passOn(passOn) {}

  /// Activates the servant in poa; the reference is ref().
  void activate(PortableServer::POA_ptr poa) {
    m_poa = PortableServer::POA::_duplicate(poa);
    m_oid = m_poa->activate_object(this);
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = RTC::PortService::_narrow(obj);
  }
  void deactivate() { m_poa->deactivate_object(m_oid.in()); }
  RTC::PortService_ptr ref() const { return m_ref.in(); }

  /// What notify_disconnect does (answers RTC_OK unless set); set before the port is used.
  void setDisconnect(std::function<RTC::ReturnCode_t()> disconnect) {
    m_disconnect = std::move(disconnect);
  }
  /// The last profile notify_connect saw, before answer changed it.
  RTC::ConnectorProfile seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

  RTC::PortProfile* get_port_profile() override {
    RTC::PortProfile_var profile = new RTC::PortProfile;
    profile->name = "Hostile0.port";
    profile->port_ref = RTC::PortService::_duplicate(m_ref);
    profile->owner = RTC::RTObject::_nil();
    return profile._retn();
  }
  RTC::ConnectorProfileList* get_connector_profiles() override {
    return new RTC::ConnectorProfileList;
  }
  RTC::ConnectorProfile* get_connector_profile(const char*) override {
    return new RTC::ConnectorProfile;
  }
  RTC::ReturnCode_t connect(RTC::ConnectorProfile&) override { return RTC::RTC_ERROR; }
  RTC::ReturnCode_t disconnect(const char*) override { return RTC::RTC_OK; }
  RTC::ReturnCode_t disconnect_all() override { return RTC::RTC_OK; }

  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& profile) override {
    RTC::ReturnCode_t rc = RTC::RTC_OK;
    if (m_passOn) {
      const CORBA::ULong next = indexOfSelf(profile) + 1;
      if (next < profile.ports.length() && !CORBA::is_nil(profile.ports[next])) {
        rc = profile.ports[next]->notify_connect(profile);
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen = profile;
    }
    return m_answer ? m_answer(profile) : rc;
  }
  RTC::ReturnCode_t notify_disconnect(const char*) override {
    return m_disconnect ? m_disconnect() : RTC::RTC_OK;
  }

private:
  CORBA::ULong indexOfSelf(const RTC::ConnectorProfile& profile) const {
    for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
      if (!CORBA::is_nil(profile.ports[i]) && profile.ports[i]->_is_equivalent(m_ref)) {
        return i;
      }
    }
    return profile.ports.length();
  }

  const Answer m_answer;
  const bool m_passOn;
  PortableServer::POA_var m_poa;
  PortableServer::ObjectId_var m_oid;
  RTC::PortService_var m_ref;
  std::function<RTC::ReturnCode_t()> m_disconnect;
  mutable std::mutex m_mutex;  // guards m_seen: ORB threads write it, the test reads it
  RTC::ConnectorProfile m_seen;
};

}  // namespace tolvan::test
