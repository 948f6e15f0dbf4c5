// SPDX-License-Identifier: Apache-2.0
// The component's SDO configuration object: configuration sets, device and service profiles.
#pragma once

#include <coil/Properties.h>
#include <rtm/detail/ServantActivation.h>
#include <rtm/idl/SDOPackageSkel.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// The servant of SDOPackage::Configuration for one component, runtime-owned and reference
/// counted (held in a Servant_var, deleted when the POA and the holder have let go).
///
/// Configuration sets hold string values only, since peers decode every value as a string; a set
/// named "default" always exists, starts active and cannot be removed. The component has no
/// typed configuration parameters, so the parameter list is empty and naming a parameter raises
/// InvalidParameter. Unknown set ids raise InvalidParameter where the interface allows it, and
/// NotAvailable from get_configuration_set, which may raise nothing else that fits.
///
/// Every operation runs on ORB threads; one mutex makes them safe together.
class SdoConfiguration : public virtual POA_SDOPackage::Configuration {
public:
  /// The set name that always exists.
  static constexpr const char* DefaultSetId = "default";

  /// Sets taken from conf (the component's "conf" node: conf.<set>.<name> = value), or only an
  /// empty "default" when conf is null.
  explicit SdoConfiguration(const coil::Properties* conf);
  ~SdoConfiguration() override;
  SdoConfiguration(const SdoConfiguration&) = delete;
  SdoConfiguration& operator=(const SdoConfiguration&) = delete;

  // SDOPackage::Configuration
  CORBA::Boolean set_device_profile(const SDOPackage::DeviceProfile& dProfile) override;
  CORBA::Boolean add_service_profile(const SDOPackage::ServiceProfile& sProfile) override;
  CORBA::Boolean add_organization(SDOPackage::Organization_ptr organization_object) override;
  CORBA::Boolean remove_service_profile(const char* id) override;
  CORBA::Boolean remove_organization(const char* organization_id) override;
  SDOPackage::ParameterList* get_configuration_parameters() override;
  SDOPackage::NVList* get_configuration_parameter_values() override;
  CORBA::Any* get_configuration_parameter_value(const char* name) override;
  CORBA::Boolean set_configuration_parameter(const char* name, const CORBA::Any& value) override;
  SDOPackage::ConfigurationSetList* get_configuration_sets() override;
  SDOPackage::ConfigurationSet* get_configuration_set(const char* config_id) override;
  /// Updates the named values of a known set (others stay); InvalidParameter for an unknown set
  /// or a value that is no string.
  CORBA::Boolean set_configuration_set_values(
      const SDOPackage::ConfigurationSet& configuration_set) override;
  SDOPackage::ConfigurationSet* get_active_configuration_set() override;
  /// False for an id already in use; InvalidParameter for an empty id or a value that is no string.
  CORBA::Boolean add_configuration_set(
      const SDOPackage::ConfigurationSet& configuration_set) override;
  /// False for the active set and for "default"; InvalidParameter for an unknown one.
  CORBA::Boolean remove_configuration_set(const char* config_id) override;
  CORBA::Boolean activate_configuration_set(const char* config_id) override;

  // Runtime side, for the owning component.

  /// Activates the servant in poa and keeps its reference; false on failure.
  bool activate(PortableServer::POA_ptr poa);
  /// Deactivates the servant in its POA.
  void deactivate();
  /// The reference once activated (not duplicated); nil before.
  SDOPackage::Configuration_ptr getObjRef() const;
  /// The device profile a peer set, if any.
  std::optional<SDOPackage::DeviceProfile> deviceProfile() const;
  /// The service profiles peers added.
  SDOPackage::ServiceProfileList serviceProfiles() const;
  /// The organizations peers added.
  SDOPackage::OrganizationList organizations() const;

private:
  struct SetData {
    std::string id;
    std::string description;
    std::vector<std::pair<std::string, std::string>> values;
  };
  struct OrganizationEntry {
    std::string id;
    SDOPackage::Organization_var ref;
  };

  static SetData fromIdl(const SDOPackage::ConfigurationSet& set);
  static void toIdl(const SetData& data, SDOPackage::ConfigurationSet& set);
  SetData* findSet(const std::string& id);

  // Guards every member below: ORB threads call the operations concurrently.
  mutable std::mutex m_mutex;
  std::vector<SetData> m_sets;
  std::string m_activeId = DefaultSetId;
  std::optional<SDOPackage::DeviceProfile> m_deviceProfile;
  std::vector<SDOPackage::ServiceProfile> m_serviceProfiles;
  std::vector<OrganizationEntry> m_organizations;
  SDOPackage::Configuration_var m_objref;
  ServantActivation m_activation;
};

}  // namespace detail
}  // namespace RTC
