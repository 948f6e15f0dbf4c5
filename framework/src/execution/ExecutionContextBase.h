// SPDX-License-Identifier: Apache-2.0
// What every kind of execution context shares: members, transitions, the servant operations.
#pragma once

#include "execution/ExecutionRate.h"
#include "execution/LifecycleStateMachine.h"
#include "execution/RemoteRounds.h"

#include <rtm/detail/ArrivalHook.h>
#include <rtm/detail/ServantActivation.h>
#include <rtm/idl/RTCSkel.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace RTC {

class RTObject_impl;

namespace detail {

/// How a new context is set up, from its component's exec_cxt.periodic.* keys.
struct ExecutionContextSettings {
  double rate = 1000.0;        ///< Hz; must be valid (see isValidRate)
  bool wakeOnArrival = false;  ///< a kind that keeps a rate runs a period when a sample arrives
};

/// The servant of RTC::ExecutionContextService (and so of ExecutionContext and SDOService) for
/// every kind of context: its members, their lifecycles (see LifecycleStateMachine), start, stop
/// and rate. A kind (PeriodicExecutionContext, ExtTrigExecutionContext) only decides when a
/// period runs: it implements the driver hooks below and calls runPeriod().
///
/// A period runs the members in this process on the driver's thread, in the order they joined,
/// and hands those in another process to a thread of their own (RemoteRounds), which calls them
/// in order; while their last round still runs, they miss the period (said once in the log, and
/// counted at stop).
///
/// Transitions and notifications run their callback on the calling thread, under the component's
/// callback lock (ComponentAccess::callbackMutex), waiting for it at most BusyCallbackWait; a
/// period only try-locks it and skips a busy component. Members in another process are called
/// through their remote operations, each bounded in time. The threads and what each may touch:
/// framework/README.md. A component that is not a member has no state here:
/// get_component_state answers CREATED_STATE for it, which peers show as unknown.
///
/// Lifetime: made by the owning component (see createExecutionContext), activated in its POA and
/// reference counted; the owner calls close() and deactivate() before it goes. A kind stops what
/// drives it in its own destructor.
class ExecutionContextBase : public virtual POA_RTC::ExecutionContextService {
public:
  ~ExecutionContextBase() override;
  ExecutionContextBase(const ExecutionContextBase&) = delete;
  ExecutionContextBase& operator=(const ExecutionContextBase&) = delete;

  // RTC::ExecutionContext (ORB threads, or any thread of the process)

  /// True from start() until stop().
  CORBA::Boolean is_running() override;
  /// Runs onStartup for every member, then lets the kind drive periods; PRECONDITION_NOT_MET
  /// unless stopped.
  ReturnCode_t start() override;
  /// Ends the periods and waits for one in progress (unless called from inside it, from a
  /// callback: that period then ends by itself), then runs onShutdown for every member on the
  /// calling thread. PRECONDITION_NOT_MET unless running.
  ReturnCode_t stop() override;
  /// The rate in Hz.
  CORBA::Double get_rate() override;
  /// Sets the rate (valid rates only, else BAD_PARAMETER) and runs onRateChanged for every
  /// member.
  ReturnCode_t set_rate(CORBA::Double rate) override;
  /// Adds comp as INACTIVE and tells it through attach_context. BAD_PARAMETER for nil or a
  /// component that cannot be reached, PRECONDITION_NOT_MET for a member, RTC_ERROR when the
  /// component refuses to attach or the context has no reference yet.
  ReturnCode_t add_component(LightweightRTObject_ptr comp) override;
  /// Removes comp and tells it through detach_context. BAD_PARAMETER for a non-member,
  /// PRECONDITION_NOT_MET for the owner or an ACTIVE member.
  ReturnCode_t remove_component(LightweightRTObject_ptr comp) override;
  /// INACTIVE → ACTIVE. RTC_OK once onActivated succeeded; RTC_ERROR when it failed (the
  /// component is then in ERROR) or another thread's callback stayed busy; BAD_PARAMETER for a
  /// non-member; PRECONDITION_NOT_MET when not INACTIVE.
  ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
  /// ACTIVE → INACTIVE; codes as activate_component (RTC_ERROR: onDeactivated failed, but the
  /// component is INACTIVE all the same).
  ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
  /// ERROR → INACTIVE; codes as activate_component (RTC_ERROR: onReset failed, still ERROR).
  ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
  /// The member's state; CREATED_STATE for a component that is not a member.
  LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;
  ExecutionKind get_kind() override;

  // RTC::ExecutionContextService

  /// Kind, rate, owner, the members added with add_component, and string properties (type,
  /// rate).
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
  /// Runs one period for the in-process member comp on the calling thread, as a period would
  /// (nothing when it is INACTIVE): a stop's last pass over what was accepted.
  void executeOnce(RTObject_impl& comp);
  /// Deactivates every ACTIVE member, removes every member (detach_context for all but the
  /// owner) and forgets the owner. The context must be stopped; later calls find no members.
  void close();

protected:
  struct Member;
  using MemberPtr = std::shared_ptr<Member>;

  /// A stopped context named typeName (its exec_cxt.periodic.type), reporting kind, at rate
  /// (which must be valid; see isValidRate). A non-null arrivals is told of every sample stored
  /// by an input port of a member in this process, from the moment it joins until it leaves or
  /// halt().
  ExecutionContextBase(const char* typeName, ExecutionKind kind, double rate,
                       ArrivalWaiter* arrivals = nullptr);

  /// What a kind's driver works from: whether periods may run, the rate, and the members. It is
  /// the driver's own copy, read again under the context's lock only when something in it
  /// changed, so that a period in which nothing changed takes no lock.
  class DriverView {
  public:
    bool running() const { return m_running; }
    /// A member is ACTIVE or in ERROR.
    bool anyToRun() const { return m_anyToRun; }
    /// A member is in another process.
    bool anyRemote() const { return m_anyRemote; }
    ExecutionClock::duration period() const { return m_period; }
    /// Changes with every set_rate.
    unsigned rateGeneration() const { return m_rateGeneration; }
    /// Lets go of the members, so that none is kept alive while the driver waits; the next
    /// refresh reads everything again.
    void release();

  private:
    friend class ExecutionContextBase;
    static constexpr std::uint64_t Stale = ~std::uint64_t{0};
    std::uint64_t m_stamp = Stale;  // the context's change count this copy was read at
    bool m_running = false;
    bool m_anyToRun = false;
    bool m_anyRemote = false;
    ExecutionClock::duration m_period{};
    unsigned m_rateGeneration = 0;
    std::vector<MemberPtr> m_members;
  };
  /// Brings view up to date; returns it.
  const DriverView& refresh(DriverView& view) const;

  /// One period: every member of view (just refreshed) steps once, those in this process on the
  /// calling thread before it returns, those in another process on their own thread.
  void runPeriod(DriverView& view);

  /// Ends the periods for good, without notifications: the first thing a kind's destructor
  /// does, before it ends its driver and waits for a period in progress.
  void halt();

  // Driver hooks, each called without the context's lock held. framework/README.md says what
  // each must do.

  /// start(), before onStartup runs: let whatever drove the last periods finish.
  virtual void prepareStart() {}
  /// start(), after onStartup: begin driving periods; false when that cannot be done.
  virtual bool startDriving() = 0;
  /// stop(), once the context no longer runs: make the driver see it, and return when no
  /// period is in progress, except when called from inside one (that period then ends by
  /// itself).
  virtual void stopDriving() = 0;
  /// A transition, a member or a rate changed: a driver that waits may look again.
  virtual void wake() {}

private:
  enum class Phase { Stopped, Starting, Running, Stopping };

  MemberPtr findMember(LightweightRTObject_ptr comp) const;
  std::vector<MemberPtr> members() const;
  RTObject_impl* localServant(LightweightRTObject_ptr comp) const;
  /// comp attached to this context (self), with the callbacks that drive it; null, and in
  /// refusal the answer to add_component, when it cannot be attached.
  MemberPtr attachMember(LightweightRTObject_ptr comp, ExecutionContextService_ptr self,
                         ReturnCode_t& refusal);
  /// Adds an attached member unless the same component joined, or the context filled, since
  /// add_component looked; then it is detached again and the answer says which.
  ReturnCode_t joinOrDetach(const MemberPtr& member, LightweightRTObject_ptr comp);
  using Request = TransitionResult (LifecycleStateMachine::*)();
  ReturnCode_t transition(LightweightRTObject_ptr comp, Request request);
  ReturnCode_t transition(const MemberPtr& member, Request request);
  void notifyAll(bool (LifecycleStateMachine::*notification)());
  void forget(const MemberPtr& member);
  void listenToArrivals(Member& member);
  void stopListening(Member& member);
  void publish(Member& member);
  void changed() { m_changes.fetch_add(1, std::memory_order_release); }
  void setPhase(Phase phase) {  // under m_mutex
    m_phase = phase;
    changed();
  }
  void step(const MemberPtr& member);
  void runRemoteRound();
  void reportMissedRounds();
  static void detach(const Member& member, const char* which);
  static bool keepsFailing(Member& member);

  const char* const m_typeName;
  const ExecutionKind m_kind;
  ArrivalWaiter* const m_arrivals;  // the kind's, when it wakes on arrival; else null
  // Guards m_phase, m_rate, m_period, m_rateGeneration, m_members, m_owner
  // and the POA fields: ORB threads, the owner and the threads that run periods all reach them.
  // Never held while a callback or a remote call runs.
  mutable std::mutex m_mutex;
  // Counts changes to what a DriverView holds (written under m_mutex, except for a member's
  // published state), so that a driver sees without the lock whether its copy is current.
  std::atomic<std::uint64_t> m_changes{0};
  Phase m_phase = Phase::Stopped;
  double m_rate;
  ExecutionClock::duration m_period;
  unsigned m_rateGeneration = 0;
  std::vector<MemberPtr> m_members;
  RTObject_var m_owner;
  ExecutionContextService_var m_objref;
  ServantActivation m_activation;

  // The rounds' thread's own copy of the members.
  DriverView m_remoteView;
  // The member a round is calling now (its handle), for the log; -1 between calls.
  std::atomic<ExecutionContextHandle_t> m_remoteInCall{-1};
  // Periods whose round was missed since the last start, counted by the driver, reported and
  // reset by stop().
  std::atomic<std::uint64_t> m_missedRounds{0};
  // Last: its thread, which uses everything above, ends first.
  RemoteRounds m_remoteRounds;
};

}  // namespace detail
}  // namespace RTC
