// SPDX-License-Identifier: Apache-2.0
// The component implementation: the servant of OpenRTM::DataFlowComponent and its callbacks.
#pragma once

#include <coil/Properties.h>
#include <rtm/detail/ServantReleaseLatch.h>
#include <rtm/idl/OpenRTMSkel.h>
#include <rtm/idl/SDOPackageSkel.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

class Manager;
class PortBase;
class InPortBase;
class OutPortBase;

/// The execution context identifier handed to the callbacks.
typedef ExecutionContextHandle_t UniqueId;

namespace detail {
struct RTObjectState;
class ArrivalHook;
class BoundedRecursiveLock;
class ComponentAccess;
}  // namespace detail

/// A component: answers every remote operation of the RTC, SDO and DataFlowComponent interfaces
/// and calls the lifecycle callbacks below, which subclasses override.
///
/// The object is made and destroyed by its factory's functions; the POA's references, calls in
/// progress and its contexts are counted in a latch, and the manager has the factory destroy it
/// only once that count is zero (see ServantReleaseLatch).
class RTObject_impl : public virtual POA_OpenRTM::DataFlowComponent,
                      public virtual PortableServer::ServantBase {
public:
  explicit RTObject_impl(Manager* manager);
  virtual ~RTObject_impl();
  RTObject_impl(const RTObject_impl&) = delete;
  RTObject_impl& operator=(const RTObject_impl&) = delete;

  // Lifecycle callbacks, in slot order; each returns RTC_OK unless overridden.
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(UniqueId ec_id);
  virtual ReturnCode_t onShutdown(UniqueId ec_id);
  virtual ReturnCode_t onActivated(UniqueId ec_id);
  virtual ReturnCode_t onDeactivated(UniqueId ec_id);
  virtual ReturnCode_t onExecute(UniqueId ec_id);
  virtual ReturnCode_t onAborting(UniqueId ec_id);
  virtual ReturnCode_t onError(UniqueId ec_id);
  virtual ReturnCode_t onReset(UniqueId ec_id);
  virtual ReturnCode_t onStateUpdate(UniqueId ec_id);
  virtual ReturnCode_t onRateChanged(UniqueId ec_id);

  // RTC::ComponentAction
  ReturnCode_t on_initialize() override;
  ReturnCode_t on_finalize() override;
  ReturnCode_t on_startup(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_shutdown(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_activated(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_deactivated(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_aborting(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_error(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_reset(ExecutionContextHandle_t exec_handle) override;

  // RTC::DataFlowComponentAction
  ReturnCode_t on_execute(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_state_update(ExecutionContextHandle_t exec_handle) override;
  ReturnCode_t on_rate_changed(ExecutionContextHandle_t exec_handle) override;

  // RTC::LightweightRTObject
  ReturnCode_t initialize() override;
  ReturnCode_t finalize() override;
  CORBA::Boolean is_alive(ExecutionContext_ptr exec_context) override;
  ReturnCode_t exit() override;
  ExecutionContextHandle_t attach_context(ExecutionContext_ptr exec_context) override;
  ReturnCode_t detach_context(ExecutionContextHandle_t exec_handle) override;
  ExecutionContext_ptr get_context(ExecutionContextHandle_t exec_handle) override;
  ExecutionContextList* get_owned_contexts() override;
  ExecutionContextList* get_participating_contexts() override;
  ExecutionContextHandle_t get_context_handle(ExecutionContext_ptr cxt) override;

  // RTC::RTObject
  ComponentProfile* get_component_profile() override;
  PortServiceList* get_ports() override;

  // SDOPackage::SDOSystemElement and SDOPackage::SDO
  SDOPackage::OrganizationList* get_owned_organizations() override;
  char* get_sdo_id() override;
  char* get_sdo_type() override;
  SDOPackage::DeviceProfile* get_device_profile() override;
  SDOPackage::ServiceProfileList* get_service_profiles() override;
  SDOPackage::ServiceProfile* get_service_profile(const char* id) override;
  SDOPackage::SDOService_ptr get_sdo_service(const char* id) override;
  SDOPackage::Configuration_ptr get_configuration() override;
  SDOPackage::Monitoring_ptr get_monitoring() override;
  SDOPackage::OrganizationList* get_organizations() override;
  SDOPackage::NVList* get_status_list() override;
  CORBA::Any* get_status(const char* nme) override;

  // Servant lifetime: counted, never self-deleting.
  void _add_ref() override;
  void _remove_ref() override;
  CORBA::ULong _refcount_value() override;

  /// Adds an input port under name; its profile is named "<instance>.<name>". False for a
  /// duplicate name or a port that cannot be activated.
  bool addInPort(const char* name, InPortBase& inport);
  /// Adds an output port under name, as addInPort does.
  bool addOutPort(const char* name, OutPortBase& outport);
  /// Adds a port whose profile name is already set; false for a duplicate.
  bool addPort(PortBase& port);

  const char* getInstanceName() const;
  void setInstanceName(const char* instanceName);
  const char* getTypeName() const;
  const char* getCategory() const;
  /// The component's properties: its profile, the instance name and its configuration.
  coil::Properties& getProperties();
  /// Merges prop into the component's properties (the profile keys and the runtime's settings).
  void setProperties(const coil::Properties& prop);
  /// The component's own reference, once activated (not duplicated).
  RTObject_ptr getObjRef() const;
  Manager* getManager() const;

private:
  // The runtime's side, reached through detail::ComponentAccess.
  friend class detail::ComponentAccess;
  bool activateServant(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa);
  void shutdownComponent();
  void deactivateServants();
  void deactivateServants(std::function<void()> whenReleased);
  bool isFinalized() const;
  bool isStopping() const;
  detail::BoundedRecursiveLock& callbackMutex();
  const std::shared_ptr<detail::ArrivalHook>& arrivalHook() const;

  Manager* m_manager;
  detail::ServantReleaseLatch m_latch;
  std::unique_ptr<detail::RTObjectState> m_state;
};

}  // namespace RTC
