// SPDX-License-Identifier: Apache-2.0
// How an execution context calls its members: in-process through their C++ callbacks, in
// another process through their remote operations.
#pragma once

#include "execution/LifecycleStateMachine.h"
#include "util/RemoteCalls.h"

#include <rtm/idl/RTCSkel.h>

#include <chrono>
#include <functional>
#include <string>

namespace RTC {

class RTObject_impl;

namespace detail {

/// How long one call to a member in another process may take before it fails with TIMEOUT: a
/// context's thread must not wait for ever on a peer that stopped answering.
constexpr std::chrono::milliseconds RemoteCallWait = boundOf(RemoteCall::ContextMember);

/// An in-process component: its C++ callbacks, called with the member's lock already held. A
/// callback that throws counts as failed.
class LocalCallbacks : public LifecycleCallbacks {
public:
  LocalCallbacks(RTObject_impl& comp, ExecutionContextHandle_t handle);

  bool onStartup() override;
  bool onShutdown() override;
  bool onActivated() override;
  bool onDeactivated() override;
  bool onAborting() override;
  bool onError() override;
  bool onReset() override;
  bool onExecute() override;
  bool onStateUpdate() override;
  bool onRateChanged() override;

private:
  bool call(ReturnCode_t (RTObject_impl::*callback)(ExecutionContextHandle_t), const char* name);

  RTObject_impl& m_comp;
  ExecutionContextHandle_t m_handle;
};

/// A component in another process, driven through its remote operations, each bounded by
/// RemoteCallWait; a call that fails on the way (TIMEOUT, TRANSIENT, COMM_FAILURE, ...) counts as
/// a failed callback, and the first of a streak is logged. A component that is no
/// DataFlowComponentAction has nothing to run per period, which counts as success. Called with
/// the member locked, like the machine.
class RemoteCallbacks : public LifecycleCallbacks {
public:
  RemoteCallbacks(LightweightRTObject_ptr comp, DataFlowComponentAction_ptr dataFlow,
                  ExecutionContextHandle_t handle);

  /// Bounds every later call through ref (and its duplicates) to RemoteCallWait.
  static void limitCallTime(CORBA::Object_ptr ref);

  /// Whether the calls since the last look all raised (false when none was made); starts the
  /// next look.
  bool callsFailedSinceLastLook();
  /// The exception of the last failed call.
  const std::string& lastFailure() const { return m_lastFailure; }

  bool onStartup() override;
  bool onShutdown() override;
  bool onActivated() override;
  bool onDeactivated() override;
  bool onAborting() override;
  bool onError() override;
  bool onReset() override;
  bool onExecute() override;
  bool onStateUpdate() override;
  bool onRateChanged() override;

private:
  bool call(const std::function<ReturnCode_t()>& remoteCall, const char* name);
  bool callDataFlow(
      ReturnCode_t (_objref_DataFlowComponentAction::*operation)(ExecutionContextHandle_t),
      const char* name);
  bool callComponent(ReturnCode_t (_objref_ComponentAction::*operation)(ExecutionContextHandle_t),
                     const char* name);

  LightweightRTObject_var m_comp;
  DataFlowComponentAction_var m_dataFlow;
  ExecutionContextHandle_t m_handle;
  int m_failedCalls = 0;
  int m_answeredCalls = 0;
  bool m_failing = false;
  std::string m_lastFailure;
};

}  // namespace detail
}  // namespace RTC
