// SPDX-License-Identifier: Apache-2.0
// How an execution context calls its members, in-process and in another process.
#include "execution/ComponentCallbacks.h"

#include "execution/CallbackGuard.h"
#include "util/PeriodPath.h"
#include "util/Logger.h"

#include <rtm/RTObject.h>

#include <exception>

namespace RTC {
namespace detail {

namespace {

constexpr const char* LogModule = "ec";

}  // namespace

// Takes no reference count on the component: the Member that owns this object holds one for as
// long as it lives.
LocalCallbacks::LocalCallbacks(RTObject_impl& comp, ExecutionContextHandle_t handle)
    : m_comp(comp), m_handle(handle) {}

bool LocalCallbacks::onStartup() {
  return call(&RTObject_impl::onStartup, "onStartup");
}
bool LocalCallbacks::onShutdown() {
  return call(&RTObject_impl::onShutdown, "onShutdown");
}
bool LocalCallbacks::onActivated() {
  return call(&RTObject_impl::onActivated, "onActivated");
}
bool LocalCallbacks::onDeactivated() {
  return call(&RTObject_impl::onDeactivated, "onDeactivated");
}
bool LocalCallbacks::onAborting() {
  return call(&RTObject_impl::onAborting, "onAborting");
}
bool LocalCallbacks::onError() {
  return call(&RTObject_impl::onError, "onError");
}
bool LocalCallbacks::onReset() {
  return call(&RTObject_impl::onReset, "onReset");
}
TOLVAN_PERIOD_PATH
bool LocalCallbacks::onExecute() {
  return call(&RTObject_impl::onExecute, "onExecute");
}
TOLVAN_PERIOD_PATH
bool LocalCallbacks::onStateUpdate() {
  return call(&RTObject_impl::onStateUpdate, "onStateUpdate");
}
bool LocalCallbacks::onRateChanged() {
  return call(&RTObject_impl::onRateChanged, "onRateChanged");
}

TOLVAN_PERIOD_PATH
bool LocalCallbacks::call(ReturnCode_t (RTObject_impl::*callback)(ExecutionContextHandle_t),
                          const char* name) {
  // Only RTC_OK counts as success. A callback that throws comes back from guardedCallback as
  // RTC_ERROR, so it gives false like any other return code.
  return guardedCallback(LogModule, m_comp, name, [&] { return (m_comp.*callback)(m_handle); }) ==
         RTC_OK;
}

// The arguments are borrowed, so both references are duplicated. dataFlow is nil for a component
// that does not offer that interface.
RemoteCallbacks::RemoteCallbacks(LightweightRTObject_ptr comp, DataFlowComponentAction_ptr dataFlow,
                                 ExecutionContextHandle_t handle)
    : m_comp(LightweightRTObject::_duplicate(comp)),
      m_dataFlow(DataFlowComponentAction::_duplicate(dataFlow)),
      m_handle(handle) {
  limitCallTime(m_comp);
  if (!CORBA::is_nil(m_dataFlow)) {
    limitCallTime(m_dataFlow);
  }
}

void RemoteCallbacks::limitCallTime(CORBA::Object_ptr ref) {
  // omniORB takes this timeout in milliseconds, the unit of RemoteCallWait, so the count is passed
  // unconverted.
  omniORB::setClientCallTimeout(ref, static_cast<CORBA::ULong>(RemoteCallWait.count()));
}

bool RemoteCallbacks::callsFailedSinceLastLook() {
  // One answered call outweighs the failures: 2 failed and 0 answered give true, 2 failed and 1
  // answered give false, as does no call at all. Clearing both counters makes the next look cover
  // only later calls; keepsFailing() looks once a period.
  const bool failed = m_failedCalls > 0 && m_answeredCalls == 0;
  m_failedCalls = 0;
  m_answeredCalls = 0;
  return failed;
}

bool RemoteCallbacks::onStartup() {
  return callComponent(&_objref_ComponentAction::on_startup, "on_startup");
}
bool RemoteCallbacks::onShutdown() {
  return callComponent(&_objref_ComponentAction::on_shutdown, "on_shutdown");
}
bool RemoteCallbacks::onActivated() {
  return callComponent(&_objref_ComponentAction::on_activated, "on_activated");
}
bool RemoteCallbacks::onDeactivated() {
  return callComponent(&_objref_ComponentAction::on_deactivated, "on_deactivated");
}
bool RemoteCallbacks::onAborting() {
  return callComponent(&_objref_ComponentAction::on_aborting, "on_aborting");
}
bool RemoteCallbacks::onError() {
  return callComponent(&_objref_ComponentAction::on_error, "on_error");
}
bool RemoteCallbacks::onReset() {
  return callComponent(&_objref_ComponentAction::on_reset, "on_reset");
}
bool RemoteCallbacks::onExecute() {
  return callDataFlow(&_objref_DataFlowComponentAction::on_execute, "on_execute");
}
bool RemoteCallbacks::onStateUpdate() {
  return callDataFlow(&_objref_DataFlowComponentAction::on_state_update, "on_state_update");
}
bool RemoteCallbacks::onRateChanged() {
  return callDataFlow(&_objref_DataFlowComponentAction::on_rate_changed, "on_rate_changed");
}

bool RemoteCallbacks::callComponent(
    ReturnCode_t (_objref_ComponentAction::*operation)(ExecutionContextHandle_t),
    const char* name) {
  // The operation is a pointer to a member of the omniORB stub class, which lets one helper serve
  // every ComponentAction operation.
  return call([&] { return (m_comp.in()->*operation)(m_handle); }, name);
}

bool RemoteCallbacks::callDataFlow(
    ReturnCode_t (_objref_DataFlowComponentAction::*operation)(ExecutionContextHandle_t),
    const char* name) {
  // With a nil reference no call is made and neither counter moves, so a member without periodic
  // operations is not taken for a failing one.
  return CORBA::is_nil(m_dataFlow) ||
         call([&] { return (m_dataFlow.in()->*operation)(m_handle); }, name);
}

// Separates an answer from a failed call: both can give false, but only an exception counts
// towards removing the member. The counters and the streak flag are plain members because the
// caller holds the member's lock.
bool RemoteCallbacks::call(const std::function<ReturnCode_t()>& remoteCall, const char* name) {
  try {
    const bool succeeded = remoteCall() == RTC_OK;
    // Reached only when the call returned. An error code counts as answered too, since the peer is
    // evidently alive.
    ++m_answeredCalls;
    if (m_failing) {
      m_failing = false;
      RTC_LOG(LogLevel::Info, LogModule, "remote member " << m_handle << " answers again");
    }
    return succeeded;
  } catch (const CORBA::Exception& e) {
    ++m_failedCalls;
    // Kept for the log line that step() writes when it removes the member.
    m_lastFailure = e._name();
    // Once a streak: a member that is gone fails every period.
    if (!m_failing) {
      // Stays set until a call answers, whatever callsFailedSinceLastLook() clears. Failures in
      // two periods, then an answer, then another failure log a warning, an info line and a second
      // warning.
      m_failing = true;
      RTC_LOG(LogLevel::Warn, LogModule,
              "remote " << name << " of member " << m_handle << " failed: " << e._name());
    }
    return false;
  }
}

}  // namespace detail
}  // namespace RTC
