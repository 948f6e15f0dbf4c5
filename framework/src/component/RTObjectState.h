// SPDX-License-Identifier: Apache-2.0
// What the parts of the component servant share: its state and the helpers its calls use.
#pragma once

#include "execution/BoundedRecursiveLock.h"
#include "execution/ExecutionContextBase.h"
#include "sdo/SdoConfiguration.h"

#include <coil/Properties.h>
#include <rtm/RTObject.h>
#include <rtm/detail/ArrivalHook.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace RTC {

class PortBase;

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
  // Told by the input ports of every stored sample; made once, never replaced.
  const std::shared_ptr<ArrivalHook> arrivals = std::make_shared<ArrivalHook>();
};

/// The component servant's log module.
constexpr const char* RTObjectLog = "rtobject";
constexpr ExecutionContextHandle_t FirstOwnedHandle = 0;
constexpr ExecutionContextHandle_t FirstParticipatingHandle = 1000;
constexpr ExecutionContextHandle_t NoHandle = -1;

/// A remote ComponentAction operation: the callback guarded as guardedCallback guards it, under
/// the component's callback lock, which it waits for only BusyCallbackWait (then RTC_ERROR).
ReturnCode_t guardedCallbackLocked(RTObject_impl& comp, const char* name,
                                   const std::function<ReturnCode_t()>& callback);
/// The shutdown itself, run by whichever call claimed it (see claimShutdown).
void runShutdown(RTObject_impl& comp, RTObjectState& state);
/// Claims the shutdown for the calling thread; false when another call has claimed it already.
/// Caller holds state.mutex.
bool claimShutdown(RTObjectState& state);

/// A context the component owns or takes part in.
struct ContextMatch {
  ExecutionContextHandle_t handle;
  ExecutionContext_ptr ref;  ///< not duplicated
  bool owned;
};
/// The owned, then the participating context that refers to the same object as context (compared
/// locally; throws what _is_equivalent throws). Caller holds state.mutex.
std::optional<ContextMatch> findContext(const RTObjectState& state, ExecutionContext_ptr context);
/// The owned (owned true) or the participating contexts, as the remote operations answer them.
/// Caller holds state.mutex.
ExecutionContextList* contextList(const RTObjectState& state, bool owned);
/// The owned, then the participating context with handle. Caller holds state.mutex.
std::optional<ContextMatch> findContext(const RTObjectState& state,
                                        ExecutionContextHandle_t handle);

}  // namespace detail
}  // namespace RTC
