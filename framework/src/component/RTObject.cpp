// SPDX-License-Identifier: Apache-2.0
// The component servant: lifecycle, contexts, profile, SDO answers, ports and shutdown.
#include <rtm/RTObject.h>

#include "execution/BoundedRecursiveLock.h"
#include "component/CallbackGuard.h"
#include "execution/ExecutionRate.h"
#include "port/DataPortSettings.h"
#include "util/Logger.h"
#include "execution/ExecutionContextFactory.h"
#include "port/NVListUtil.h"
#include "component/RemoteCallLimit.h"
#include "sdo/SdoConfiguration.h"

#include <coil/stringutil.h>
#include <rtm/InPortBase.h>
#include <rtm/Manager.h>
#include <rtm/OutPortBase.h>
#include <rtm/PortBase.h>
#include <rtm/detail/RuntimeAccess.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

/// The component's private state; see RTObject_impl for who calls what.
struct RTObjectState {
  struct OwnedContext {
    ExecutionContextHandle_t handle;
    PortableServer::Servant_var<ExecutionContextBase> servant;
    ExecutionContextService_var ref;
  };
  struct ParticipatingContext {
    ExecutionContextHandle_t handle;
    ExecutionContext_var ref;
  };

  // Guards every member below except properties and callbackMutex: ORB threads, execution
  // contexts and the manager reach the component at once. Held only for copies and bookkeeping,
  // never across a callback or a remote call (_is_equivalent compares locally and calls no one).
  mutable std::mutex mutex;
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
  PortableServer::ObjectId_var oid;
  RTObject_var objref;
  std::vector<PortBase*> ports;  // not owned: ports are members of the component subclass
  std::vector<OwnedContext> owned;
  std::vector<ParticipatingContext> participating;
  PortableServer::Servant_var<SdoConfiguration> configuration;
  bool activated = false;
  bool initializing = false;
  bool initialized = false;
  bool shutdownClaimed = false;
  std::thread::id shutdownThread;  // the thread running the shutdown
  bool finalized = false;
  std::condition_variable shutdownDone;  // notified when finalized is set

  // Set up by the manager (or a test) before the component is shared, then only read; not
  // guarded, as coil::Properties is not.
  coil::Properties properties;

  // Serialises the component's callbacks across threads; see RTObject_impl::callbackMutex().
  BoundedRecursiveLock callbackMutex;
};

}  // namespace detail

namespace {

using detail::ComponentRuntime;
using detail::ExecutionContextBase;
using detail::LogLevel;
using detail::ManagerRuntime;
using detail::RTObjectState;
using detail::SdoConfiguration;

constexpr const char* LogModule = "rtobject";
constexpr const char* ContextTypeKey = "exec_cxt.periodic.type";
constexpr const char* ContextRateKey = "exec_cxt.periodic.rate";
constexpr double DefaultContextRate = 1000.0;
constexpr ExecutionContextHandle_t FirstOwnedHandle = 0;
constexpr ExecutionContextHandle_t FirstParticipatingHandle = 1000;
constexpr ExecutionContextHandle_t NoHandle = -1;
// Runs a user callback; an exception counts as RTC_ERROR and never reaches the ORB.
ReturnCode_t guarded(const char* instance, const char* name,
                     const std::function<ReturnCode_t()>& callback) {
  return detail::guardedCallback(LogModule, instance, name, callback);
}

// A remote ComponentAction operation: the callback, under the component's callback lock.
ReturnCode_t callLocked(RTObject_impl& comp, const char* name,
                        const std::function<ReturnCode_t()>& callback) {
  std::unique_lock<detail::BoundedRecursiveLock> lock(ComponentRuntime::callbackMutex(comp),
                                                      std::defer_lock);
  if (!lock.try_lock_for(detail::BusyCallbackWait)) {
    RTC_LOG_ALIKE(LogLevel::Warn, LogModule, "busy callbacks",
                  comp.getInstanceName()
                      << ": " << name << " refused: another callback has been "
                      << "running for " << detail::BusyCallbackWait.count() << " s");
    return RTC_ERROR;
  }
  return guarded(comp.getInstanceName(), name, callback);
}

// The shutdown itself, run by whichever call claimed it (shutdownClaimed set by the caller).
void runShutdown(RTObject_impl& comp, RTObjectState& state) {
  std::vector<PortableServer::Servant_var<ExecutionContextBase>> owned;
  std::vector<ExecutionContext_var> participating;
  std::vector<PortBase*> ports;
  RTObject_var self;
  bool initialized = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& context : state.owned) {
      owned.push_back(context.servant);
    }
    for (const auto& context : state.participating) {
      participating.push_back(ExecutionContext::_duplicate(context.ref));
    }
    ports = state.ports;
    self = ::RTC::RTObject::_duplicate(state.objref);
    initialized = state.initialized;
  }

  // What senders were told PORT_OK for is shown before the component goes: first no more is
  // accepted (senders are told), then an active component runs once more over what waits.
  std::vector<InPortBase*> inports;
  for (PortBase* port : ports) {
    if (auto* inport = dynamic_cast<InPortBase*>(port)) {
      inport->close();
      inports.push_back(inport);
    }
  }
  for (auto& context : owned) {
    context->executeOnce(comp);
  }
  for (auto& context : owned) {
    context->deactivateComponent(comp);
    context->stop();
    context->close();
  }
  std::size_t unread = 0;
  for (InPortBase* inport : inports) {
    unread += inport->unreadSamples();
  }
  if (unread != 0) {
    RTC_LOG(LogLevel::Warn, LogModule,
            comp.getInstanceName() << ": " << unread
                                   << " accepted samples left unread (the component was not "
                                      "active, or did not read them)");
  }
  {
    // A peer or context that stopped answering must not hold the component's end for ever.
    detail::RemoteCallLimit limit;
    // Leave others' contexts the standard way; each answers with detach_context.
    for (ExecutionContext_var& context : participating) {
      if (CORBA::is_nil(self)) {
        break;
      }
      try {
        detail::RemoteCallLimit callLimit;  // for each call, so a stop caps them as one
        context->deactivate_component(self.in());
        context->remove_component(self.in());
      } catch (const CORBA::Exception& e) {
        RTC_LOG(LogLevel::Warn, LogModule,
                comp.getInstanceName() << ": leaving a context failed: " << e._name());
      }
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.participating.clear();
    }
    for (PortBase* port : ports) {
      try {
        port->disconnect_all();
      } catch (const CORBA::Exception& e) {
        RTC_LOG(LogLevel::Warn, LogModule,
                port->getName() << ": disconnecting failed: " << e._name());
      }
    }
  }
  if (initialized) {
    std::lock_guard<detail::BoundedRecursiveLock> lock(ComponentRuntime::callbackMutex(comp));
    guarded(comp.getInstanceName(), "onFinalize", [&comp] { return comp.onFinalize(); });
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.finalized = true;
  }
  state.shutdownDone.notify_all();
}

// Claims the shutdown for the calling thread; false when another call has claimed it already.
bool claimShutdown(RTObjectState& state) {
  if (state.shutdownClaimed) {
    return false;
  }
  state.shutdownClaimed = true;
  state.shutdownThread = std::this_thread::get_id();
  return true;
}

}  // namespace

RTObject_impl::RTObject_impl(Manager* manager)
    : m_manager(manager), m_state(std::make_unique<RTObjectState>()) {}

RTObject_impl::~RTObject_impl() {
  // Normally deactivateServants() has run. If not, at least no context thread may go on
  // calling into this object; the subclass is gone, so only the default callbacks run here.
  std::vector<RTObjectState::OwnedContext> owned;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    owned.swap(m_state->owned);
  }
  if (!owned.empty()) {
    RTC_LOG(LogLevel::Error, LogModule,
            getInstanceName() << ": destroyed without deactivateServants()");
  }
  for (auto& context : owned) {
    context.servant->stop();
    context.servant->close();
    context.servant->deactivate();
  }
}

// ---- Lifecycle callbacks: the defaults do nothing and succeed.

ReturnCode_t RTObject_impl::onInitialize() {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onFinalize() {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onStartup(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onShutdown(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onActivated(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onDeactivated(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onExecute(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onAborting(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onError(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onReset(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) {
  return RTC_OK;
}

// ---- RTC::ComponentAction and RTC::DataFlowComponentAction (ORB threads: contexts elsewhere).

ReturnCode_t RTObject_impl::on_startup(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onStartup", [&] { return onStartup(exec_handle); });
}

ReturnCode_t RTObject_impl::on_shutdown(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onShutdown", [&] { return onShutdown(exec_handle); });
}

ReturnCode_t RTObject_impl::on_activated(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onActivated", [&] { return onActivated(exec_handle); });
}

ReturnCode_t RTObject_impl::on_deactivated(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onDeactivated", [&] { return onDeactivated(exec_handle); });
}

ReturnCode_t RTObject_impl::on_aborting(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onAborting", [&] { return onAborting(exec_handle); });
}

ReturnCode_t RTObject_impl::on_error(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onError", [&] { return onError(exec_handle); });
}

ReturnCode_t RTObject_impl::on_reset(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onReset", [&] { return onReset(exec_handle); });
}

ReturnCode_t RTObject_impl::on_execute(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onExecute", [&] { return onExecute(exec_handle); });
}

ReturnCode_t RTObject_impl::on_state_update(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onStateUpdate", [&] { return onStateUpdate(exec_handle); });
}

ReturnCode_t RTObject_impl::on_rate_changed(ExecutionContextHandle_t exec_handle) {
  return callLocked(*this, "onRateChanged", [&] { return onRateChanged(exec_handle); });
}

ReturnCode_t RTObject_impl::on_initialize() {
  return callLocked(*this, "onInitialize", [this] { return onInitialize(); });
}

ReturnCode_t RTObject_impl::on_finalize() {
  return callLocked(*this, "onFinalize", [this] { return onFinalize(); });
}

// ---- RTC::LightweightRTObject

ReturnCode_t RTObject_impl::initialize() {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->initialized || m_state->initializing || m_state->shutdownClaimed) {
      return PRECONDITION_NOT_MET;
    }
    m_state->initializing = true;
  }
  // A failed attempt leaves the component uninitialised, so it may be tried again.
  auto fail = [this](ReturnCode_t code) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->initializing = false;
    return code;
  };

  std::string type = getProperties().getProperty(ContextTypeKey);
  if (type.empty()) {
    type = detail::executionContextKinds().front();
  }
  double rate = DefaultContextRate;
  const std::string rateText = getProperties().getProperty(ContextRateKey);
  const std::optional<double> configuredRate = detail::parseExecutionRate(rateText);
  if (configuredRate) {
    rate = *configuredRate;
  } else if (!rateText.empty()) {
    RTC_LOG(LogLevel::Error, LogModule,
            getInstanceName() << ": invalid execution context rate '" << rateText << "'");
    return fail(BAD_PARAMETER);
  }
  PortableServer::Servant_var<ExecutionContextBase> context =
      detail::createExecutionContext(type, rate);
  if (context.in() == nullptr) {
    RTC_LOG(LogLevel::Error, LogModule,
            getInstanceName() << ": unknown execution context type '" << type << "'");
    return fail(BAD_PARAMETER);
  }
  // Active before onInitialize, so the ports it adds get their owner and their POA. Without a
  // manager, whoever made the component has activated it already (or it cannot be active).
  bool active = false;
  if (m_manager != nullptr) {
    active = activateServant(m_manager->getORB(), m_manager->getPOA());
  } else {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    active = m_state->activated;
  }
  if (!active) {
    return fail(RTC_ERROR);
  }
  PortableServer::POA_var poa;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    poa = PortableServer::POA::_duplicate(m_state->poa);
  }

  ReturnCode_t ret = RTC_ERROR;
  {
    std::lock_guard<detail::BoundedRecursiveLock> lock(callbackMutex());
    ret = guarded(getInstanceName(), "onInitialize", [this] { return onInitialize(); });
  }
  if (ret != RTC_OK) {
    return fail(ret);
  }
  if (!context->activate(poa)) {
    RTC_LOG(LogLevel::Error, LogModule, getInstanceName() << ": cannot activate its context");
    return fail(RTC_ERROR);
  }
  context->bindOwner(*this, FirstOwnedHandle);
  ::RTC::ExecutionContextService_var contextRef =
      ::RTC::ExecutionContextService::_duplicate(context->getObjRef());
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->owned.push_back(
        RTObjectState::OwnedContext{FirstOwnedHandle, context, contextRef._retn()});
  }
  if (context->start() != RTC_OK) {
    RTC_LOG(LogLevel::Error, LogModule, getInstanceName() << ": cannot start its context");
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->owned.clear();
    }
    context->close();
    context->deactivate();
    return fail(RTC_ERROR);
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->initializing = false;
  m_state->initialized = true;
  return RTC_OK;
}

ReturnCode_t RTObject_impl::finalize() {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Neither a component never initialised nor one still in others' contexts may finalize;
    // owned contexts are the component's own and go with it.
    if (!m_state->initialized || m_state->shutdownClaimed || !m_state->participating.empty()) {
      return PRECONDITION_NOT_MET;
    }
    claimShutdown(*m_state);
  }
  runShutdown(*this, *m_state);
  if (m_manager != nullptr) {
    ManagerRuntime::notifyFinalized(*m_manager, this);
  }
  return RTC_OK;
}

CORBA::Boolean RTObject_impl::is_alive(ExecutionContext_ptr exec_context) {
  if (CORBA::is_nil(exec_context)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->shutdownClaimed || m_state->finalized) {
    return false;
  }
  try {
    for (const auto& owned : m_state->owned) {
      if (!CORBA::is_nil(owned.ref) && owned.ref->_is_equivalent(exec_context)) {
        return true;
      }
    }
    for (const auto& other : m_state->participating) {
      if (!CORBA::is_nil(other.ref) && other.ref->_is_equivalent(exec_context)) {
        return true;
      }
    }
  } catch (const CORBA::Exception&) {
    // Not comparable: not one of ours.
  }
  return false;
}

ReturnCode_t RTObject_impl::exit() {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->initialized || m_state->shutdownClaimed) {
      return PRECONDITION_NOT_MET;
    }
  }
  {
    // The shutdown needs the callbacks; one that stays busy must not hold the caller for ever.
    std::unique_lock<detail::BoundedRecursiveLock> idle(callbackMutex(), std::defer_lock);
    if (!idle.try_lock_for(detail::BusyCallbackWait)) {
      RTC_LOG(LogLevel::Warn, LogModule,
              getInstanceName() << ": exit refused: a callback has been running for "
                                << detail::BusyCallbackWait.count() << " s");
      return RTC_ERROR;
    }
  }
  {
    // Claimed under the lock, so of two racing exits only one shuts down and notifies.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->initialized || !claimShutdown(*m_state)) {
      return PRECONDITION_NOT_MET;
    }
  }
  if (m_manager != nullptr) {
    ManagerRuntime::notifyExiting(*m_manager, this);
  }
  runShutdown(*this, *m_state);
  if (m_manager != nullptr) {
    ManagerRuntime::notifyFinalized(*m_manager, this);
  }
  return RTC_OK;
}

ExecutionContextHandle_t RTObject_impl::attach_context(ExecutionContext_ptr exec_context) {
  if (CORBA::is_nil(exec_context)) {
    return NoHandle;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->shutdownClaimed) {
    return NoHandle;
  }
  try {
    for (const auto& owned : m_state->owned) {
      if (owned.ref->_is_equivalent(exec_context)) {
        return owned.handle;
      }
    }
    for (const auto& other : m_state->participating) {
      if (other.ref->_is_equivalent(exec_context)) {
        return other.handle;
      }
    }
  } catch (const CORBA::Exception&) {
    return NoHandle;
  }
  // The lowest free number from 1000 on, so handles stay small after detaching.
  ExecutionContextHandle_t handle = FirstParticipatingHandle;
  for (bool taken = true; taken;) {
    taken = false;
    for (const auto& other : m_state->participating) {
      if (other.handle == handle) {
        taken = true;
        ++handle;
        break;
      }
    }
  }
  m_state->participating.push_back(
      RTObjectState::ParticipatingContext{handle, ExecutionContext::_duplicate(exec_context)});
  return handle;
}

ReturnCode_t RTObject_impl::detach_context(ExecutionContextHandle_t exec_handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (const auto& owned : m_state->owned) {
    if (owned.handle == exec_handle) {
      return PRECONDITION_NOT_MET;  // an owned context goes only with its component
    }
  }
  auto& list = m_state->participating;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->handle == exec_handle) {
      list.erase(it);
      return RTC_OK;
    }
  }
  return BAD_PARAMETER;
}

ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t exec_handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (const auto& owned : m_state->owned) {
    if (owned.handle == exec_handle) {
      return ExecutionContext::_duplicate(owned.ref);
    }
  }
  for (const auto& other : m_state->participating) {
    if (other.handle == exec_handle) {
      return ExecutionContext::_duplicate(other.ref);
    }
  }
  return ExecutionContext::_nil();
}

ExecutionContextList* RTObject_impl::get_owned_contexts() {
  ExecutionContextList_var list = new ExecutionContextList;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (const auto& owned : m_state->owned) {
    if (!CORBA::is_nil(owned.ref)) {
      const CORBA::ULong index = list->length();
      list->length(index + 1);
      list[index] = ExecutionContext::_duplicate(owned.ref);
    }
  }
  return list._retn();
}

ExecutionContextList* RTObject_impl::get_participating_contexts() {
  ExecutionContextList_var list = new ExecutionContextList;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (const auto& other : m_state->participating) {
    if (!CORBA::is_nil(other.ref)) {
      const CORBA::ULong index = list->length();
      list->length(index + 1);
      list[index] = ExecutionContext::_duplicate(other.ref);
    }
  }
  return list._retn();
}

ExecutionContextHandle_t RTObject_impl::get_context_handle(ExecutionContext_ptr cxt) {
  if (CORBA::is_nil(cxt)) {
    return NoHandle;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  try {
    for (const auto& owned : m_state->owned) {
      if (owned.ref->_is_equivalent(cxt)) {
        return owned.handle;
      }
    }
    for (const auto& other : m_state->participating) {
      if (other.ref->_is_equivalent(cxt)) {
        return other.handle;
      }
    }
  } catch (const CORBA::Exception&) {
    // Not comparable: not one of ours.
  }
  return NoHandle;
}

// ---- RTC::RTObject

ComponentProfile* RTObject_impl::get_component_profile() {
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
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ports = m_state->ports;
  }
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

PortServiceList* RTObject_impl::get_ports() {
  PortServiceList_var list = new PortServiceList;
  std::vector<PortBase*> ports;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ports = m_state->ports;
  }
  for (PortBase* port : ports) {
    PortService_ptr ref = port->getPortRef();
    if (!CORBA::is_nil(ref)) {
      const CORBA::ULong index = list->length();
      list->length(index + 1);
      list[index] = PortService::_duplicate(ref);
    }
  }
  return list._retn();
}

// ---- SDOPackage::SDOSystemElement and SDOPackage::SDO

SDOPackage::OrganizationList* RTObject_impl::get_owned_organizations() {
  return new SDOPackage::OrganizationList;
}

char* RTObject_impl::get_sdo_id() {
  return CORBA::string_dup(getInstanceName());
}

char* RTObject_impl::get_sdo_type() {
  return CORBA::string_dup(getTypeName());
}

SDOPackage::DeviceProfile* RTObject_impl::get_device_profile() {
  PortableServer::Servant_var<SdoConfiguration> configuration;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    configuration = m_state->configuration;
  }
  if (configuration.in() != nullptr) {
    if (auto set = configuration->deviceProfile()) {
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
  if (configuration.in() == nullptr) {
    return new SDOPackage::ServiceProfileList;
  }
  return new SDOPackage::ServiceProfileList(configuration->serviceProfiles());
}

SDOPackage::ServiceProfile* RTObject_impl::get_service_profile(const char* id) {
  SDOPackage::ServiceProfileList_var profiles = get_service_profiles();
  const std::string wanted = id != nullptr ? id : "";
  for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
    if (wanted == static_cast<const char*>(profiles[i].id)) {
      return new SDOPackage::ServiceProfile(profiles[i]);
    }
  }
  throw SDOPackage::InvalidParameter("no such service");
}

SDOPackage::SDOService_ptr RTObject_impl::get_sdo_service(const char* id) {
  SDOPackage::ServiceProfile_var profile = get_service_profile(id);
  return SDOPackage::SDOService::_duplicate(profile->service);
}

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
    if (m_state->configuration.in() == nullptr &&
        !(m_state->shutdownClaimed && !m_state->activated)) {
      m_state->configuration = configuration;
      return ::SDOPackage::Configuration::_duplicate(configuration->getObjRef());
    }
  }
  // Another call made one first (keep that one), or the servants went meanwhile.
  configuration->deactivate();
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
  if (configuration.in() == nullptr) {
    return new SDOPackage::OrganizationList;
  }
  return new SDOPackage::OrganizationList(configuration->organizations());
}

SDOPackage::NVList* RTObject_impl::get_status_list() {
  return new SDOPackage::NVList;
}

CORBA::Any* RTObject_impl::get_status(const char* /*nme*/) {
  throw SDOPackage::InvalidParameter("the component publishes no status");
}

// ---- Servant lifetime

void RTObject_impl::_add_ref() {
  m_latch.acquire();
}

void RTObject_impl::_remove_ref() {
  m_latch.release();
}

CORBA::ULong RTObject_impl::_refcount_value() {
  return static_cast<CORBA::ULong>(m_latch.count());
}

// ---- Ports

bool RTObject_impl::addInPort(const char* name, InPortBase& inport) {
  PortBase& port = inport;
  port.setName((std::string(getInstanceName()) + "." + (name != nullptr ? name : "")).c_str());
  return addPort(port);
}

bool RTObject_impl::addOutPort(const char* name, OutPortBase& outport) {
  PortBase& port = outport;
  port.setName((std::string(getInstanceName()) + "." + (name != nullptr ? name : "")).c_str());
  return addPort(port);
}

bool RTObject_impl::addPort(PortBase& port) {
  const std::string name = port.getName();
  std::vector<PortBase*> ports;
  CORBA::ORB_var orb;
  PortableServer::POA_var poa;
  RTObject_var self;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ports = m_state->ports;
    orb = CORBA::ORB::_duplicate(m_state->orb);
    poa = PortableServer::POA::_duplicate(m_state->poa);
    self = ::RTC::RTObject::_duplicate(m_state->objref);
  }
  for (PortBase* other : ports) {
    if (other == &port || other->getName() == name) {
      RTC_LOG(LogLevel::Warn, LogModule, "port " << name << " is already added");
      return false;
    }
  }
  if (CORBA::is_nil(poa)) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << ": the component is not active");
    return false;
  }
  port.setOwner(self.in());
  // The runtime's port.* settings, overridden by the component's own profile.
  coil::Properties portSettings;
  if (m_manager != nullptr) {
    if (const coil::Properties* runtime = m_manager->getConfig().findNode("port")) {
      portSettings.getNode("port") << *runtime;
    }
  }
  if (const coil::Properties* own = getProperties().findNode("port")) {
    portSettings.getNode("port") << *own;
  }
  PortLimits limits;
  std::string badLimit;
  if (!detail::readPortLimits(portSettings, limits, badLimit)) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << ": " << badLimit);
  }
  port.setLimits(limits);
  if (!port.activate(orb.in(), poa.in())) {
    RTC_LOG(LogLevel::Error, LogModule, "port " << name << " cannot be activated");
    return false;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->ports.push_back(&port);
  return true;
}

// ---- Properties and identity

const char* RTObject_impl::getInstanceName() const {
  return m_state->properties.getProperty("instance_name").c_str();
}

void RTObject_impl::setInstanceName(const char* instanceName) {
  m_state->properties.setProperty("instance_name", instanceName != nullptr ? instanceName : "");
}

const char* RTObject_impl::getTypeName() const {
  return m_state->properties.getProperty("type_name").c_str();
}

const char* RTObject_impl::getCategory() const {
  return m_state->properties.getProperty("category").c_str();
}

coil::Properties& RTObject_impl::getProperties() {
  return m_state->properties;
}

void RTObject_impl::setProperties(const coil::Properties& prop) {
  m_state->properties << prop;
}

RTObject_ptr RTObject_impl::getObjRef() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->objref.in();
}

Manager* RTObject_impl::getManager() const {
  return m_manager;
}

detail::BoundedRecursiveLock& RTObject_impl::callbackMutex() {
  return m_state->callbackMutex;
}

bool RTObject_impl::isFinalized() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->finalized;
}

bool RTObject_impl::isStopping() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->shutdownClaimed;
}

// ---- Runtime side

bool RTObject_impl::activateServant(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->activated) {
      return true;
    }
  }
  try {
    if (CORBA::is_nil(poa)) {
      RTC_LOG(LogLevel::Error, LogModule, getInstanceName() << ": no POA to activate in");
      return false;
    }
    PortableServer::ObjectId_var oid = poa->activate_object(this);
    CORBA::Object_var obj = poa->id_to_reference(oid.in());
    RTObject_var ref = ::RTC::RTObject::_narrow(obj.in());
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->orb = CORBA::ORB::_duplicate(orb);
    m_state->poa = PortableServer::POA::_duplicate(poa);
    m_state->oid = oid._retn();
    m_state->objref = ref._retn();
    m_state->activated = true;
    return true;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, LogModule, getInstanceName() << ": activation failed: " << e._name());
    return false;
  }
}

void RTObject_impl::shutdownComponent() {
  {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (!claimShutdown(*m_state)) {
      // Another thread is shutting down (a remote exit()): wait for it to finish, as nothing
      // may be released before; on the shutdown's own thread (a callback), it is under way.
      if (m_state->shutdownThread != std::this_thread::get_id()) {
        m_state->shutdownDone.wait(lock, [this] { return m_state->finalized; });
      }
      return;
    }
  }
  runShutdown(*this, *m_state);
}

void RTObject_impl::deactivateServants() {
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  deactivateServants([released] { released->set_value(); });
  done.wait();
}

void RTObject_impl::deactivateServants(std::function<void()> whenReleased) {
  shutdownComponent();

  std::vector<PortBase*> ports;
  std::vector<RTObjectState::OwnedContext> owned;
  PortableServer::Servant_var<SdoConfiguration> configuration;
  PortableServer::POA_var poa;
  PortableServer::ObjectId_var oid;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Taken out: once deactivated the component keeps no pointer to ports that may die first.
    ports.swap(m_state->ports);
    owned.swap(m_state->owned);
    configuration = m_state->configuration;
    m_state->configuration = nullptr;
    if (m_state->activated) {
      poa = PortableServer::POA::_duplicate(m_state->poa);
      oid = new PortableServer::ObjectId(m_state->oid.in());
      m_state->activated = false;
    }
  }
  // Held while the servants go, so that the count cannot reach zero before whenReleased is set.
  _add_ref();
  for (PortBase* port : ports) {
    // A port lives inside the component: the component is held until the POA lets go of it.
    _add_ref();
    port->deactivate([this] { _remove_ref(); });
  }
  for (auto& context : owned) {
    context.servant->deactivate();
  }
  if (configuration.in() != nullptr) {
    configuration->deactivate();
  }
  if (!CORBA::is_nil(poa)) {
    try {
      poa->deactivate_object(oid.in());
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, LogModule,
              getInstanceName() << ": deactivation failed: " << e._name());
    }
  }
  // The POA lets go once calls in progress have returned, contexts once they have dropped it,
  // ports once their own calls have returned.
  m_latch.whenReleased(std::move(whenReleased));
  _remove_ref();  // last: it may run whenReleased, which may destroy this object
}

}  // namespace RTC
