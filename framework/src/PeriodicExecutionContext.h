// SPDX-License-Identifier: Apache-2.0
// The periodic execution context: one thread that runs its components' lifecycles at a fixed rate.
#pragma once

#include "ExecutionRate.h"
#include "InterruptibleSleep.h"
#include "LifecycleStateMachine.h"

#include <rtm/ServantActivation.h>
#include <rtm/idl/RTCSkel.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC {

class RTObject_impl;

namespace detail {

/// A periodic execution context: the servant of RTC::ExecutionContextService (and so of
/// ExecutionContext and SDOService) with a thread of its own that steps every member's
/// lifecycle (see LifecycleStateMachine) once a period, at absolute deadlines on steady_clock.
/// A period that overruns is not made up: the next period starts at the next future deadline.
/// While no member is ACTIVE or in ERROR (nothing to run), the thread sleeps until a transition,
/// a new member, a new rate or a stop wakes it; otherwise a period costs one sleep.
///
/// Threads: the remote operations run on ORB threads, the runtime-side calls on the owner's
/// threads, and every period runs on the context's own thread. Transitions (activate, deactivate,
/// reset) and the startup, shutdown and rate notifications run their callback on the calling
/// thread, under the component's callbackMutex(), and return once the transition has happened;
/// when another thread's callback keeps that lock for BusyCallbackWait, they give up and answer
/// RTC_ERROR.
/// The context's thread only try-locks that mutex and skips a component whose callbacks are busy
/// elsewhere for that period, so it never waits for another thread's callback, and a callback may
/// stop its own context.
///
/// Members: an in-process component (found through the POA) is driven through its C++
/// callbacks and held by its servant count; a component in another process through its remote
/// ComponentAction and DataFlowComponentAction operations, each bounded in time (a failing call
/// counts as a failing callback; a member whose calls keep failing period after period is
/// removed, with one log line). A component that is not a member has no state here: get_component_state answers
/// CREATED_STATE for it, which peers show as unknown.
///
/// Lifetime: made by the owning component, activated in its POA and reference counted; the owner
/// calls close() and deactivate() before it goes.
class PeriodicExecutionContext : public virtual POA_RTC::ExecutionContextService {
public:
  /// A stopped context at rate (which must be valid; see isValidRate).
  explicit PeriodicExecutionContext(double rate);
  ~PeriodicExecutionContext() override;
  PeriodicExecutionContext(const PeriodicExecutionContext&) = delete;
  PeriodicExecutionContext& operator=(const PeriodicExecutionContext&) = delete;

  // RTC::ExecutionContext (ORB threads, or any thread of the process)

  /// True from start() until stop() or requestStop().
  CORBA::Boolean is_running() override;
  /// Runs onStartup for every member, then starts the thread; PRECONDITION_NOT_MET unless stopped.
  ReturnCode_t start() override;
  /// Stops the thread and waits for it (unless called on it, from a callback: the thread then
  /// ends after the current period), then runs onShutdown for every member on the calling
  /// thread. PRECONDITION_NOT_MET unless running; after requestStop() it waits for the thread's
  /// own shutdown to finish and still answers PRECONDITION_NOT_MET.
  ReturnCode_t stop() override;
  /// The rate in Hz.
  CORBA::Double get_rate() override;
  /// Sets the rate (valid rates only, else BAD_PARAMETER) and runs onRateChanged for every
  /// member; the next deadline follows the new period.
  ReturnCode_t set_rate(CORBA::Double rate) override;
  /// Adds comp as INACTIVE and tells it through attach_context. BAD_PARAMETER for nil or a
  /// component that cannot be reached, PRECONDITION_NOT_MET for a member, RTC_ERROR when the
  /// component refuses to attach or the context has no reference yet.
  ReturnCode_t add_component(LightweightRTObject_ptr comp) override;
  /// Removes comp and tells it through detach_context. BAD_PARAMETER for a non-member,
  /// PRECONDITION_NOT_MET for the owner or an ACTIVE member.
  ReturnCode_t remove_component(LightweightRTObject_ptr comp) override;
  /// INACTIVE → ACTIVE. RTC_OK once onActivated succeeded; RTC_ERROR when it failed (the
  /// component is then in ERROR); BAD_PARAMETER for a non-member; PRECONDITION_NOT_MET when not
  /// INACTIVE.
  ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
  /// ACTIVE → INACTIVE; codes as activate_component (RTC_ERROR: onDeactivated failed, but the
  /// component is INACTIVE all the same).
  ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
  /// ERROR → INACTIVE; codes as activate_component (RTC_ERROR: onReset failed, still ERROR).
  ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
  /// The member's state; CREATED_STATE for a component that is not a member.
  LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;
  /// PERIODIC.
  ExecutionKind get_kind() override;

  // RTC::ExecutionContextService

  /// Kind, rate, owner, the members added with add_component, and string properties.
  ExecutionContextProfile* get_profile() override;

  // Runtime side, called by the owning component.

  /// Activates the servant in poa and keeps its reference; false on failure.
  bool activate(PortableServer::POA_ptr poa);
  /// Deactivates the servant in its POA; the POA's reference goes when calls in progress end.
  void deactivate();
  /// The context's reference once activated (not duplicated); nil before.
  ExecutionContextService_ptr getObjRef() const;
  /// Makes owner the context's owner and a member under handle (no attach_context call: the
  /// owner numbers its own contexts).
  void bindOwner(RTObject_impl& owner, ExecutionContextHandle_t handle);
  /// Deactivates the in-process member comp if it is ACTIVE (see deactivate_component).
  ReturnCode_t deactivateComponent(RTObject_impl& comp);
  /// Runs one period for the in-process member comp on the calling thread, as the context's
  /// thread would (nothing when it is INACTIVE): a stop's last pass over what was accepted.
  void executeOnce(RTObject_impl& comp);
  /// Asks the thread to stop after the current period and returns at once; the thread itself
  /// then runs onShutdown for every member. Safe from a callback. False unless running.
  bool requestStop();
  /// Deactivates every ACTIVE member, removes every member (detach_context for all but the
  /// owner) and forgets the owner. The context must be stopped; later calls find no members.
  void close();

private:
  struct Member;
  using MemberPtr = std::shared_ptr<Member>;
  enum class Phase { Stopped, Starting, Running, Stopping };

  void run();
  MemberPtr findMember(LightweightRTObject_ptr comp) const;
  std::vector<MemberPtr> members() const;
  RTObject_impl* localServant(LightweightRTObject_ptr comp) const;
  using Request = TransitionResult (LifecycleStateMachine::*)();
  ReturnCode_t transition(LightweightRTObject_ptr comp, Request request);
  ReturnCode_t transition(const MemberPtr& member, Request request);
  void notifyAll(bool (LifecycleStateMachine::*notification)());
  void forget(const MemberPtr& member);
  static void detach(const Member& member, const char* which);
  static bool keepsFailing(Member& member);
  static bool anyToRun(const std::vector<MemberPtr>& members);

  // Guards m_phase, m_thread, m_threadShutsDown, m_rate, m_period, m_rateChanged, m_members,
  // m_owner and the POA fields: ORB threads, the owner and the context's thread all reach them.
  // Never held while a callback or a remote call runs.
  mutable std::mutex m_mutex;
  InterruptibleSleep m_sleep;  // the thread sleeps here until its deadline or a wake
  Phase m_phase = Phase::Stopped;
  std::thread m_thread;
  bool m_threadShutsDown = false;  // requestStop(): the thread runs the shutdown notifications
  double m_rate;
  std::chrono::steady_clock::duration m_period;
  bool m_rateChanged = false;
  std::vector<MemberPtr> m_members;
  RTObject_var m_owner;
  ExecutionContextService_var m_objref;
  ServantActivation m_activation;
};

}  // namespace detail
}  // namespace RTC
