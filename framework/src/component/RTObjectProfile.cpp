// SPDX-License-Identifier: Apache-2.0
// The component servant: its profile and its answers as an SDO.
#include "component/RTObjectState.h"

#include <rtm/detail/NVListUtil.h>
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/PortBase.h>

#include <mutex>
#include <string>
#include <vector>

namespace RTC {

namespace {

using detail::LogLevel;
using detail::SdoConfiguration;

constexpr const char* LogModule = detail::RTObjectLog;

}  // namespace

// ---- RTC::RTObject

ComponentProfile* RTObject_impl::get_component_profile() {
  // The _var frees the half-built profile if anything below throws; _retn hands it to the caller
  // at the end.
  ComponentProfile_var profile = new ComponentProfile;
  const coil::Properties& prop = getProperties();
  profile->instance_name = CORBA::string_dup(prop.getProperty("instance_name").c_str());
  profile->type_name = CORBA::string_dup(prop.getProperty("type_name").c_str());
  profile->description = CORBA::string_dup(prop.getProperty("description").c_str());
  profile->version = CORBA::string_dup(prop.getProperty("version").c_str());
  profile->vendor = CORBA::string_dup(prop.getProperty("vendor").c_str());
  profile->category = CORBA::string_dup(prop.getProperty("category").c_str());
  profile->parent = ::RTC::RTObject::_nil();
  // Context settings are the runtime's, not the component's profile.
  for (const std::string& name : prop.propertyNames()) {
    if (!coil::startsWith(name, "exec_cxt.")) {
      detail::setString(profile->properties, name.c_str(), prop.getProperty(name).c_str());
    }
  }

  std::vector<PortBase*> ports;
  {
    // Only the pointers are copied under the mutex. The ports are asked after it is released, so a
    // slow port does not block the rest of the component.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ports = m_state->ports;
  }
  // Sized for every port first, then cut to those that answered. With three ports of which the
  // second throws, count goes 1, 1, 2: the third profile lands in slot 1 and the final length is
  // 2, leaving no blank entry.
  profile->port_profiles.length(static_cast<CORBA::ULong>(ports.size()));
  CORBA::ULong count = 0;
  for (PortBase* port : ports) {
    try {
      PortProfile_var portProfile = port->get_port_profile();
      profile->port_profiles[count++] = portProfile.in();
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, LogModule, "a port profile is missing: " << e._name());
    }
  }
  profile->port_profiles.length(count);
  return profile._retn();
}

// ---- SDOPackage::SDOSystemElement and SDOPackage::SDO

SDOPackage::OrganizationList* RTObject_impl::get_owned_organizations() {
  // An empty list rather than null, since a CORBA operation may not return a null sequence.
  return new SDOPackage::OrganizationList;
}

char* RTObject_impl::get_sdo_id() {
  return CORBA::string_dup(getInstanceName());
}

char* RTObject_impl::get_sdo_type() {
  return CORBA::string_dup(getTypeName());
}

// A device profile set through the configuration object wins. Otherwise one is derived from the
// component's properties, with category as the device type and type_name as the model.
SDOPackage::DeviceProfile* RTObject_impl::get_device_profile() {
  PortableServer::Servant_var<SdoConfiguration> configuration;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Copying the Servant_var takes a reference, so the servant outlives this call even if
    // deactivateServants clears the member meanwhile.
    configuration = m_state->configuration;
  }
  if (configuration.in() != nullptr) {
    if (auto set = configuration->deviceProfile()) {
      // The caller takes ownership of the result, so it gets a copy.
      return new SDOPackage::DeviceProfile(*set);
    }
  }
  SDOPackage::DeviceProfile_var profile = new SDOPackage::DeviceProfile;
  const coil::Properties& prop = getProperties();
  profile->device_type = CORBA::string_dup(prop.getProperty("category").c_str());
  profile->manufacturer = CORBA::string_dup(prop.getProperty("vendor").c_str());
  profile->model = CORBA::string_dup(prop.getProperty("type_name").c_str());
  profile->version = CORBA::string_dup(prop.getProperty("version").c_str());
  return profile._retn();
}

SDOPackage::ServiceProfileList* RTObject_impl::get_service_profiles() {
  PortableServer::Servant_var<SdoConfiguration> configuration;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    configuration = m_state->configuration;
  }
  // The configuration object is made by the first get_configuration call. Until then there are no
  // service profiles to report.
  if (configuration.in() == nullptr) {
    return new SDOPackage::ServiceProfileList;
  }
  return new SDOPackage::ServiceProfileList(configuration->serviceProfiles());
}

// Searches a private copy of the list; the first profile with a matching id wins.
SDOPackage::ServiceProfile* RTObject_impl::get_service_profile(const char* id) {
  SDOPackage::ServiceProfileList_var profiles = get_service_profiles();
  const std::string wanted = id != nullptr ? id : "";
  for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
    if (wanted == static_cast<const char*>(profiles[i].id)) {
      // Copied because the list is freed on return.
      return new SDOPackage::ServiceProfile(profiles[i]);
    }
  }
  throw SDOPackage::InvalidParameter("no such service");
}

// An unknown id ends in the InvalidParameter thrown by get_service_profile. The reference is
// duplicated because the profile holding it is released on return.
SDOPackage::SDOService_ptr RTObject_impl::get_sdo_service(const char* id) {
  SDOPackage::ServiceProfile_var profile = get_service_profile(id);
  return SDOPackage::SDOService::_duplicate(profile->service);
}

// Creates the configuration object on first use and returns the same one afterwards. The servant
// is built and activated without the mutex, so two callers may both get that far; the second
// locked check lets only one of them store its servant.
SDOPackage::Configuration_ptr RTObject_impl::get_configuration() {
  PortableServer::Servant_var<SdoConfiguration> configuration;
  PortableServer::POA_var poa;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->configuration.in() != nullptr) {
      return ::SDOPackage::Configuration::_duplicate(m_state->configuration->getObjRef());
    }
    // An exited component answers listings until its servants go; a user exception here would
    // break a peer's whole listing. Once they are going, the component is gone to callers.
    if (m_state->shutdownClaimed && !m_state->activated) {
      // Both flags are needed: activated is also false before activateServant has run, and that
      // case is answered with NotAvailable below.
      throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
    }
    poa = PortableServer::POA::_duplicate(m_state->poa);
  }
  if (CORBA::is_nil(poa)) {
    throw SDOPackage::NotAvailable("the component is not active");
  }
  configuration = new SdoConfiguration(getProperties().findNode("conf"));
  if (!configuration->activate(poa)) {
    throw SDOPackage::InternalError("cannot activate the configuration object");
  }
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The state may have changed while the mutex was free, so both conditions are tested again
    // before storing. A servant stored after deactivateServants had taken the old one out would
    // never be deactivated.
    if (m_state->configuration.in() == nullptr &&
        !(m_state->shutdownClaimed && !m_state->activated)) {
      m_state->configuration = configuration;
      return ::SDOPackage::Configuration::_duplicate(configuration->getObjRef());
    }
  }
  // Another call made one first (keep that one), or the servants went meanwhile.
  configuration->deactivate();
  // This goes one level deep: the second pass finds the stored object, or sees the servants gone
  // and throws OBJECT_NOT_EXIST.
  return get_configuration();
}

SDOPackage::Monitoring_ptr RTObject_impl::get_monitoring() {
  throw SDOPackage::InterfaceNotImplemented("the component offers no monitoring");
}

SDOPackage::OrganizationList* RTObject_impl::get_organizations() {
  PortableServer::Servant_var<SdoConfiguration> configuration;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    configuration = m_state->configuration;
  }
  // As with service profiles, there is nothing to list before the configuration object exists.
  if (configuration.in() == nullptr) {
    return new SDOPackage::OrganizationList;
  }
  return new SDOPackage::OrganizationList(configuration->organizations());
}

SDOPackage::NVList* RTObject_impl::get_status_list() {
  // Stays empty to agree with get_status, which rejects every name.
  return new SDOPackage::NVList;
}

CORBA::Any* RTObject_impl::get_status(const char* /*nme*/) {
  throw SDOPackage::InvalidParameter("the component publishes no status");
}

}  // namespace RTC
