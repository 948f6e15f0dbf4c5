// SPDX-License-Identifier: Apache-2.0
// The manager as a remote object (RTM::Manager): what the tools call to list, create and delete
// the process's components and to find its master and slaves.
#pragma once

#include "manager/ComponentModules.h"
#include "manager/ComponentRegistry.h"
#include "manager/ManagerPeers.h"
#include "manager/SharedConfig.h"

#include <Manager.hh>

#include <functional>
#include <string>

namespace RTC {
namespace detail {

/// One per process (manager.corba_servant). Every operation answers without waiting on a
/// component's callback beyond the bounds the component's own operations keep.
class ManagerServant : public virtual POA_RTM::Manager {
public:
  struct Hooks {
    /// Creates a component from "Type?key=value&..." sent by a peer; null when refused.
    std::function<RTObject_impl*(const std::string&)> createComponent;
    /// Stops the process in order, as SIGTERM does; returns at once.
    std::function<void()> stopProcess;
    /// The process's component modules, for a peer's load_module and unload_module.
    ComponentModules* modules = nullptr;
  };

  ManagerServant(SharedConfig& config, ComponentRegistry& registry, ManagerPeers& peers,
                 bool master, Hooks hooks);

  RTC::ReturnCode_t load_module(const char* pathname, const char* initfunc) override;
  RTC::ReturnCode_t unload_module(const char* pathname) override;
  RTM::ModuleProfileList* get_loadable_modules() override;
  RTM::ModuleProfileList* get_loaded_modules() override;
  RTM::ModuleProfileList* get_factory_profiles() override;
  RTC::RTObject_ptr create_component(const char* module_name) override;
  RTC::ReturnCode_t delete_component(const char* instance_name) override;
  RTC::RTCList* get_components() override;
  RTC::ComponentProfileList* get_component_profiles() override;
  RTM::ManagerProfile* get_profile() override;
  RTM::NVList* get_configuration() override;
  RTC::ReturnCode_t set_configuration(const char* name, const char* value) override;
  CORBA::Boolean is_master() override;
  RTM::ManagerList* get_master_managers() override;
  RTC::ReturnCode_t add_master_manager(RTM::Manager_ptr mgr) override;
  RTC::ReturnCode_t remove_master_manager(RTM::Manager_ptr mgr) override;
  RTM::ManagerList* get_slave_managers() override;
  RTC::ReturnCode_t add_slave_manager(RTM::Manager_ptr mgr) override;
  RTC::ReturnCode_t remove_slave_manager(RTM::Manager_ptr mgr) override;
  RTC::ReturnCode_t fork() override;
  RTC::ReturnCode_t shutdown() override;
  RTC::ReturnCode_t restart() override;
  CORBA::Object_ptr get_service(const char* name) override;

  /// The keys a peer may change with set_configuration: read afresh, and no new power.
  static bool remotelySettable(const std::string& key);

private:
  SharedConfig& m_config;
  ComponentRegistry& m_registry;
  ManagerPeers& m_peers;
  const bool m_master;
  const Hooks m_hooks;
};

}  // namespace detail
}  // namespace RTC
