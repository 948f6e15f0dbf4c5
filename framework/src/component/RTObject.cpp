// SPDX-License-Identifier: Apache-2.0
// The component servant: its lifecycle, the remote callback operations, its identity.
#include "component/RTObjectState.h"

#include "execution/CallbackGuard.h"
#include "execution/ExecutionContextFactory.h"
#include "execution/ExecutionRate.h"
#include "util/PeriodPath.h"
#include "util/Logger.h"

#include <coil/stringutil.h>
#include <rtm/Manager.h>
#include <rtm/detail/RuntimeAccess.h>

#include <mutex>
#include <optional>
#include <string>

namespace RTC {
namespace detail {

// guardedCallback under the component's callback lock, for callbacks a remote peer asks for.
ReturnCode_t guardedCallbackLocked(RTObject_impl& comp, const char* name,
                                   const std::function<ReturnCode_t()>& callback) {
  std::unique_lock<BoundedRecursiveLock> lock(ComponentAccess::callbackMutex(comp),
                                              std::defer_lock);
  if (!lock.try_lock_for(BusyCallbackWait)) {
    RTC_LOG_ALIKE(LogLevel::Warn, RTObjectLog, "busy callbacks",
                  comp.getInstanceName() << ": " << name << " refused: another callback has been "
                                         << "running for " << BusyCallbackWait.count() << " s");
    return RTC_ERROR;
  }
  return guardedCallback(RTObjectLog, comp, name, callback);
}

}  // namespace detail

namespace {

using detail::guardedCallbackLocked;
using detail::claimShutdown;
using detail::ComponentAccess;
using detail::ExecutionContextBase;
using detail::FirstOwnedHandle;
using detail::guardedCallback;
using detail::RTObjectLog;
using detail::LogLevel;
using detail::ManagerAccess;
using detail::RTObjectState;
using detail::runShutdown;

constexpr const char* LogModule = detail::RTObjectLog;
constexpr const char* ContextTypeKey = "exec_cxt.periodic.type";
constexpr const char* ContextRateKey = "exec_cxt.periodic.rate";
constexpr const char* ContextWakeKey = "exec_cxt.periodic.wake_on_arrival";
// Used only when the rate property is empty; text that does not parse is an error, not a reason to
// fall back to this.
constexpr double DefaultContextRate = 1000.0;

// The owned context the component's exec_cxt.periodic.* properties ask for, or nullptr (said in
// the log) when they name a kind nobody registered or a rate that is no rate.
PortableServer::Servant_var<ExecutionContextBase> makeOwnedContext(RTObject_impl& comp) {
  std::string type = comp.getProperties().getProperty(ContextTypeKey);
  if (type.empty()) {
    type = detail::executionContextKinds().front().name;
  }
  detail::ExecutionContextSettings settings;
  settings.rate = DefaultContextRate;
  settings.wakeOnArrival = coil::toBool(comp.getProperties().getProperty(ContextWakeKey), false);
  const std::string rateText = comp.getProperties().getProperty(ContextRateKey);
  const std::optional<double> configuredRate = detail::parseExecutionRate(rateText);
  if (configuredRate) {
    settings.rate = *configuredRate;
  } else if (!rateText.empty()) {
    RTC_LOG(LogLevel::Error, LogModule,
            comp.getInstanceName() << ": invalid execution context rate '" << rateText << "'");
    return nullptr;
  }
  PortableServer::Servant_var<ExecutionContextBase> context =
      detail::createExecutionContext(type, settings);
  if (context.in() == nullptr) {
    RTC_LOG(LogLevel::Error, LogModule,
            comp.getInstanceName() << ": unknown execution context type '" << type << "'");
  }
  return context;
}

// Active before onInitialize, so the ports it adds get their owner and their POA. Without a
// manager, whoever made the component has activated it already (or it cannot be active).
// True, and poa the POA the component is active in, once it is active.
bool activateForInitialize(RTObject_impl& comp, Manager* manager, RTObjectState& state,
                           PortableServer::POA_var& poa) {
  bool active = false;
  if (manager != nullptr) {
    active = ComponentAccess::activateServant(comp, manager->getORB(), manager->getPOA());
  } else {
    std::lock_guard<std::mutex> lock(state.mutex);
    active = state.activated;
  }
  if (!active) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  poa = PortableServer::POA::_duplicate(state.poa);
  return true;
}

// Makes context the component's first owned context and starts it; on failure nothing of it is
// left in the component and its servant is gone.
bool startOwnedContext(RTObject_impl& comp, RTObjectState& state,
                       const PortableServer::Servant_var<ExecutionContextBase>& context,
                       PortableServer::POA_ptr poa) {
  if (!context->activate(poa)) {
    RTC_LOG(LogLevel::Error, LogModule, comp.getInstanceName() << ": cannot activate its context");
    return false;
  }
  context->bindOwner(comp, FirstOwnedHandle);
  ::RTC::ExecutionContextService_var contextRef =
      ::RTC::ExecutionContextService::_duplicate(context->getObjRef());
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.owned.push_back(
        RTObjectState::OwnedContext{FirstOwnedHandle, context, contextRef._retn()});
  }
  if (context->start() != RTC_OK) {
    RTC_LOG(LogLevel::Error, LogModule, comp.getInstanceName() << ": cannot start its context");
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.owned.clear();
    }
    context->close();
    context->deactivate();
    return false;
  }
  return true;
}

}  // namespace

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
TOLVAN_PERIOD_PATH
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
TOLVAN_PERIOD_PATH
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) {
  return RTC_OK;
}
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) {
  return RTC_OK;
}

// ---- RTC::ComponentAction and RTC::DataFlowComponentAction (ORB threads: contexts elsewhere).

ReturnCode_t RTObject_impl::on_startup(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onStartup", [&] { return onStartup(exec_handle); });
}

ReturnCode_t RTObject_impl::on_shutdown(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onShutdown", [&] { return onShutdown(exec_handle); });
}

ReturnCode_t RTObject_impl::on_activated(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onActivated", [&] { return onActivated(exec_handle); });
}

ReturnCode_t RTObject_impl::on_deactivated(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onDeactivated", [&] { return onDeactivated(exec_handle); });
}

ReturnCode_t RTObject_impl::on_aborting(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onAborting", [&] { return onAborting(exec_handle); });
}

ReturnCode_t RTObject_impl::on_error(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onError", [&] { return onError(exec_handle); });
}

ReturnCode_t RTObject_impl::on_reset(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onReset", [&] { return onReset(exec_handle); });
}

ReturnCode_t RTObject_impl::on_execute(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onExecute", [&] { return onExecute(exec_handle); });
}

ReturnCode_t RTObject_impl::on_state_update(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onStateUpdate", [&] { return onStateUpdate(exec_handle); });
}

ReturnCode_t RTObject_impl::on_rate_changed(ExecutionContextHandle_t exec_handle) {
  return guardedCallbackLocked(*this, "onRateChanged", [&] { return onRateChanged(exec_handle); });
}

ReturnCode_t RTObject_impl::on_initialize() {
  return guardedCallbackLocked(*this, "onInitialize", [this] { return onInitialize(); });
}

ReturnCode_t RTObject_impl::on_finalize() {
  return guardedCallbackLocked(*this, "onFinalize", [this] { return onFinalize(); });
}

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

  PortableServer::Servant_var<ExecutionContextBase> context = makeOwnedContext(*this);
  if (context.in() == nullptr) {
    return fail(BAD_PARAMETER);
  }
  PortableServer::POA_var poa;
  if (!activateForInitialize(*this, m_manager, *m_state, poa)) {
    return fail(RTC_ERROR);
  }
  ReturnCode_t ret = RTC_ERROR;
  {
    std::lock_guard<detail::BoundedRecursiveLock> lock(callbackMutex());
    ret = guardedCallback(RTObjectLog, *this, "onInitialize", [this] { return onInitialize(); });
  }
  if (ret != RTC_OK) {
    return fail(ret);
  }
  if (!startOwnedContext(*this, *m_state, context, poa)) {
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
  // As exit() does: the names go first, and a process that ends with the component starts its
  // stop's deadline now; the shutdown's calls to peers share one deadline of their own.
  if (m_manager != nullptr) {
    ManagerAccess::notifyExiting(*m_manager, this);
  }
  runShutdown(*this, *m_state);
  if (m_manager != nullptr) {
    ManagerAccess::notifyFinalized(*m_manager, this);
  }
  return RTC_OK;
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
    ManagerAccess::notifyExiting(*m_manager, this);
  }
  runShutdown(*this, *m_state);
  if (m_manager != nullptr) {
    ManagerAccess::notifyFinalized(*m_manager, this);
  }
  return RTC_OK;
}

// ---- Properties and identity

const char* RTObject_impl::getInstanceName() const {
  // Read from the properties on every call, so a change made through getProperties() shows up here
  // too.
  return m_state->properties.getProperty("instance_name").c_str();
}

void RTObject_impl::setInstanceName(const char* instanceName) {
  // A null pointer is stored as an empty name.
  m_state->properties.setProperty("instance_name", instanceName != nullptr ? instanceName : "");
}

const char* RTObject_impl::getTypeName() const {
  return m_state->properties.getProperty("type_name").c_str();
}

const char* RTObject_impl::getCategory() const {
  return m_state->properties.getProperty("category").c_str();
}

coil::Properties& RTObject_impl::getProperties() {
  // Hands out the live set, not a copy. initialize() reads the context type and rate from it, so
  // later changes to those do not affect a context already created.
  return m_state->properties;
}

void RTObject_impl::setProperties(const coil::Properties& prop) {
  m_state->properties << prop;
}

RTObject_ptr RTObject_impl::getObjRef() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // The reference is borrowed: no _duplicate is made, so a caller must not release it and must
  // duplicate it to keep it.
  return m_state->objref.in();
}

Manager* RTObject_impl::getManager() const {
  // Null for a component made without a manager, which is why initialize(), finalize() and exit()
  // test it before use.
  return m_manager;
}

}  // namespace RTC
