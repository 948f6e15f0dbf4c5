// SPDX-License-Identifier: Apache-2.0
// The periodic execution context: its thread, deadlines, members and their transitions.
#include "PeriodicExecutionContext.h"

#include "BoundedRecursiveLock.h"
#include "Logger.h"

#include <rtm/RTObject.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <sstream>
#include <string>
#include <utility>

namespace RTC {
namespace detail {

namespace {

constexpr const char* LogModule = "ec";
constexpr const char* ContextTypeName = "PeriodicExecutionContext";
// How long one call to a member in another process may take before it fails with TIMEOUT; the
// context's thread must not wait for ever on a peer that stopped answering.
constexpr std::chrono::milliseconds RemoteCallWait{2000};
// A member in another process whose calls raised in this many periods in a row, and for at
// least RemoteFailureGrace, is removed: a peer that is gone or hangs would otherwise cost every
// period a failing call (or a whole RemoteCallWait) for as long as the context runs.
constexpr int RemoteFailurePeriods = 3;
constexpr std::chrono::seconds RemoteFailureGrace{1};

ExecutionClock::duration periodOf(double rate) {
  return periodOfRate(rate).value_or(std::chrono::seconds(1));
}

std::string rateText(double rate) {
  std::ostringstream out;
  out << rate;
  return out.str();
}

ReturnCode_t toReturnCode(TransitionResult result) {
  switch (result) {
    case TransitionResult::Done: return RTC_OK;
    case TransitionResult::CallbackFailed: return RTC_ERROR;
    case TransitionResult::WrongState: return PRECONDITION_NOT_MET;
  }
  return RTC_ERROR;
}

LifeCycleState toLifeCycleState(LifecycleState state) {
  switch (state) {
    case LifecycleState::Inactive: return INACTIVE_STATE;
    case LifecycleState::Active: return ACTIVE_STATE;
    case LifecycleState::Error: return ERROR_STATE;
  }
  return CREATED_STATE;
}

// An in-process component: its C++ callbacks, called with the context's lock on the component
// already held. A callback that throws counts as failed.
class LocalCallbacks : public LifecycleCallbacks {
public:
  LocalCallbacks(RTObject_impl& comp, ExecutionContextHandle_t handle)
      : m_comp(comp), m_handle(handle) {}

  bool onStartup() override { return call(&RTObject_impl::onStartup, "onStartup"); }
  bool onShutdown() override { return call(&RTObject_impl::onShutdown, "onShutdown"); }
  bool onActivated() override { return call(&RTObject_impl::onActivated, "onActivated"); }
  bool onDeactivated() override { return call(&RTObject_impl::onDeactivated, "onDeactivated"); }
  bool onAborting() override { return call(&RTObject_impl::onAborting, "onAborting"); }
  bool onError() override { return call(&RTObject_impl::onError, "onError"); }
  bool onReset() override { return call(&RTObject_impl::onReset, "onReset"); }
  bool onExecute() override { return call(&RTObject_impl::onExecute, "onExecute"); }
  bool onStateUpdate() override { return call(&RTObject_impl::onStateUpdate, "onStateUpdate"); }
  bool onRateChanged() override { return call(&RTObject_impl::onRateChanged, "onRateChanged"); }

private:
  bool call(ReturnCode_t (RTObject_impl::*callback)(UniqueId), const char* name) {
    try {
      return (m_comp.*callback)(m_handle) == RTC_OK;
    } catch (const std::exception& e) {
      RTC_LOG(LogLevel::Error, LogModule,
              name << " of " << m_comp.getInstanceName() << " threw: " << e.what());
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Error, LogModule,
              name << " of " << m_comp.getInstanceName() << " threw " << e._name());
    } catch (...) {
      RTC_LOG(LogLevel::Error, LogModule,
              name << " of " << m_comp.getInstanceName() << " threw an unknown exception");
    }
    return false;
  }

  RTObject_impl& m_comp;
  ExecutionContextHandle_t m_handle;
};

// A component in another process, driven through its remote operations, each bounded by
// RemoteCallWait; a call that fails on the way (TIMEOUT, TRANSIENT, COMM_FAILURE, ...) counts as
// a failed callback. A component that is no DataFlowComponentAction has nothing to run per
// period, which counts as success. Called with the member locked, like the machine.
class RemoteCallbacks : public LifecycleCallbacks {
public:
  RemoteCallbacks(LightweightRTObject_ptr comp, DataFlowComponentAction_ptr dataFlow,
                  ExecutionContextHandle_t handle)
      : m_comp(LightweightRTObject::_duplicate(comp)),
        m_dataFlow(DataFlowComponentAction::_duplicate(dataFlow)),
        m_handle(handle) {
    limitCallTime(m_comp);
    if (!CORBA::is_nil(m_dataFlow)) {
      limitCallTime(m_dataFlow);
    }
  }

  /// Bounds every later call through ref (and its duplicates) to RemoteCallWait.
  static void limitCallTime(CORBA::Object_ptr ref) {
    omniORB::setClientCallTimeout(ref, static_cast<CORBA::ULong>(RemoteCallWait.count()));
  }

  /// Whether the calls since the last look all raised (false when none was made); starts the
  /// next look.
  bool callsFailedSinceLastLook() {
    const bool failed = m_failedCalls > 0 && m_answeredCalls == 0;
    m_failedCalls = 0;
    m_answeredCalls = 0;
    return failed;
  }
  /// The exception of the last failed call.
  const std::string& lastFailure() const { return m_lastFailure; }

  bool onStartup() override {
    return call([this] { return m_comp->on_startup(m_handle); }, "on_startup");
  }
  bool onShutdown() override {
    return call([this] { return m_comp->on_shutdown(m_handle); }, "on_shutdown");
  }
  bool onActivated() override {
    return call([this] { return m_comp->on_activated(m_handle); }, "on_activated");
  }
  bool onDeactivated() override {
    return call([this] { return m_comp->on_deactivated(m_handle); }, "on_deactivated");
  }
  bool onAborting() override {
    return call([this] { return m_comp->on_aborting(m_handle); }, "on_aborting");
  }
  bool onError() override {
    return call([this] { return m_comp->on_error(m_handle); }, "on_error");
  }
  bool onReset() override {
    return call([this] { return m_comp->on_reset(m_handle); }, "on_reset");
  }
  bool onExecute() override {
    return CORBA::is_nil(m_dataFlow) ||
           call([this] { return m_dataFlow->on_execute(m_handle); }, "on_execute");
  }
  bool onStateUpdate() override {
    return CORBA::is_nil(m_dataFlow) ||
           call([this] { return m_dataFlow->on_state_update(m_handle); }, "on_state_update");
  }
  bool onRateChanged() override {
    return CORBA::is_nil(m_dataFlow) ||
           call([this] { return m_dataFlow->on_rate_changed(m_handle); }, "on_rate_changed");
  }

private:
  template <typename Call>
  bool call(Call remoteCall, const char* name) {
    try {
      const bool succeeded = remoteCall() == RTC_OK;
      ++m_answeredCalls;
      if (m_failing) {
        m_failing = false;
        RTC_LOG(LogLevel::Info, LogModule, "remote member " << m_handle << " answers again");
      }
      return succeeded;
    } catch (const CORBA::Exception& e) {
      ++m_failedCalls;
      m_lastFailure = e._name();
      // Once a streak: a member that is gone fails every period.
      if (!m_failing) {
        m_failing = true;
        RTC_LOG(LogLevel::Warn, LogModule,
                "remote " << name << " of member " << m_handle << " failed: " << e._name());
      }
      return false;
    }
  }

  int m_failedCalls = 0;
  int m_answeredCalls = 0;
  bool m_failing = false;
  std::string m_lastFailure;
  LightweightRTObject_var m_comp;
  DataFlowComponentAction_var m_dataFlow;
  ExecutionContextHandle_t m_handle;
};

}  // namespace

// One component in this context. Its machine is reached only with the member locked.
struct PeriodicExecutionContext::Member {
  explicit Member(RTObject_impl* servant) : local(servant) {
    if (local != nullptr) {
      local->_add_ref();
    }
  }
  ~Member() {
    if (local != nullptr) {
      local->_remove_ref();
    }
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // In-process: the component's own callback lock, shared with its other contexts and its
  // remote ComponentAction operations. Remote: a lock of this context's. A transition waits
  // for either at most BusyCallbackWait, then answers RTC_ERROR.
  bool lock() { return callbackLock().try_lock_for(BusyCallbackWait); }
  bool tryLock() { return callbackLock().try_lock(); }
  void unlock() { callbackLock().unlock(); }
  BoundedRecursiveLock& callbackLock() {
    return local != nullptr ? local->callbackMutex() : remoteLock;
  }
  void publish() { published.store(machine->state()); }

  LightweightRTObject_var ref;
  RTObject_var rtobject;  // for the profile; nil when the member is no RTObject
  RTObject_impl* const local;
  ExecutionContextHandle_t handle = -1;
  bool isOwner = false;
  std::unique_ptr<LifecycleCallbacks> callbacks;
  RemoteCallbacks* remote = nullptr;  // callbacks, for a member in another process
  std::unique_ptr<LifecycleStateMachine> machine;
  // Periods in a row in which a remote member's calls all raised, and since when; under the
  // member lock.
  int failingPeriods = 0;
  ExecutionClock::time_point failingSince;
  // Serialises a remote member's machine as callbackMutex() does for an in-process one.
  BoundedRecursiveLock remoteLock;
  // The machine's state for readers that must not wait for a callback (get_component_state).
  std::atomic<LifecycleState> published{LifecycleState::Inactive};
  bool removed = false;  // set under the member lock once the member has left
};

namespace {

// Holds a member's lock for one scope; false when a remote member stayed busy too long.
template <typename MemberT>
class MemberLock {
public:
  explicit MemberLock(MemberT& member) : m_member(member), m_locked(member.lock()) {}
  ~MemberLock() {
    if (m_locked) {
      m_member.unlock();
    }
  }
  MemberLock(const MemberLock&) = delete;
  MemberLock& operator=(const MemberLock&) = delete;
  explicit operator bool() const { return m_locked; }

private:
  MemberT& m_member;
  bool m_locked;
};

}  // namespace

PeriodicExecutionContext::PeriodicExecutionContext(double rate)
    : m_rate(rate), m_period(periodOf(rate)) {}

PeriodicExecutionContext::~PeriodicExecutionContext() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_phase = Phase::Stopping;
    m_threadShutsDown = false;
    thread = std::move(m_thread);
  }
  m_sleep.wake();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      RTC_LOG(LogLevel::Error, LogModule, "context destroyed from its own thread");
      thread.detach();
    } else {
      thread.join();
    }
  }
}

// Context thread.
void PeriodicExecutionContext::run() {
  std::vector<MemberPtr> current;
  auto deadline = ExecutionClock::now();
  auto previous = deadline;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_phase == Phase::Running) {
    if (m_rateChanged) {
      m_rateChanged = false;
      deadline = saturatingAdd(previous, m_period);
    }
    if (!anyToRun(m_members)) {
      // Nothing to run: no periods until a transition, a member, a rate or a stop wakes us;
      // the next period then runs at once.
      lock.unlock();
      m_sleep.sleepUntil(ExecutionClock::time_point::max());
      previous = deadline = ExecutionClock::now();
      lock.lock();
      continue;
    }
    if (ExecutionClock::now() < deadline) {
      lock.unlock();
      m_sleep.sleepUntil(deadline);
      lock.lock();
      continue;
    }
    current = m_members;
    lock.unlock();
    for (const MemberPtr& member : current) {
      // A member whose callbacks are busy on another thread misses this period rather than
      // making the others wait for it.
      if (member->tryLock()) {
        bool gone = false;
        if (!member->removed) {
          member->machine->step();
          member->publish();
          gone = member->remote != nullptr && keepsFailing(*member);
          member->removed = gone;
        }
        member->unlock();
        if (gone) {
          RTC_LOG(LogLevel::Warn, LogModule,
                  "removed remote member " << member->handle << ": its calls failed in "
                                           << member->failingPeriods << " periods in a row ("
                                           << member->remote->lastFailure() << ")");
          forget(member);
          detach(*member, "of a failing member");
        }
      }
    }
    current.clear();
    lock.lock();
    previous = deadline;
    deadline = nextDeadline(deadline, m_period, ExecutionClock::now());
  }
  if (m_threadShutsDown) {
    m_threadShutsDown = false;
    lock.unlock();
    notifyAll(&LifecycleStateMachine::shutdown);
    lock.lock();
    m_phase = Phase::Stopped;
  }
}

CORBA::Boolean PeriodicExecutionContext::is_running() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_phase == Phase::Running;
}

ReturnCode_t PeriodicExecutionContext::start() {
  std::thread finished;
  bool reuse = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Stopped) {
      return PRECONDITION_NOT_MET;
    }
    m_phase = Phase::Starting;
    if (m_thread.joinable()) {
      // A stop from inside a callback leaves the thread to end by itself; started again from
      // that same callback, the thread simply carries on.
      if (m_thread.get_id() == std::this_thread::get_id()) {
        reuse = true;
      } else {
        finished = std::move(m_thread);
      }
    }
  }
  if (finished.joinable()) {
    finished.join();
  }
  notifyAll(&LifecycleStateMachine::startup);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_phase = Phase::Running;
    if (!reuse) {
      m_thread = std::thread([this] { run(); });
    }
  } catch (const std::system_error& e) {
    RTC_LOG(LogLevel::Error, LogModule, "cannot start the context thread: " << e.what());
    notifyAll(&LifecycleStateMachine::shutdown);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_phase = Phase::Stopped;
    return RTC_ERROR;
  }
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::stop() {
  std::thread running;
  bool alreadyStopping = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase == Phase::Stopping && m_threadShutsDown) {
      alreadyStopping = true;
    } else if (m_phase != Phase::Running) {
      return PRECONDITION_NOT_MET;
    } else {
      m_phase = Phase::Stopping;
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
      running = std::move(m_thread);
    }
  }
  m_sleep.wake();
  if (running.joinable()) {
    running.join();
  }
  if (alreadyStopping) {
    return PRECONDITION_NOT_MET;
  }
  notifyAll(&LifecycleStateMachine::shutdown);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_phase = Phase::Stopped;
  return RTC_OK;
}

bool PeriodicExecutionContext::requestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Running) {
      return false;
    }
    m_phase = Phase::Stopping;
    m_threadShutsDown = true;
  }
  m_sleep.wake();
  return true;
}

CORBA::Double PeriodicExecutionContext::get_rate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rate;
}

ReturnCode_t PeriodicExecutionContext::set_rate(CORBA::Double rate) {
  if (!isValidRate(rate)) {
    return BAD_PARAMETER;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = rate;
    m_period = periodOf(rate);
    m_rateChanged = true;
  }
  m_sleep.wake();
  notifyAll(&LifecycleStateMachine::rateChanged);
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::add_component(LightweightRTObject_ptr comp) {
  if (CORBA::is_nil(comp)) {
    return BAD_PARAMETER;
  }
  if (findMember(comp)) {
    return PRECONDITION_NOT_MET;
  }
  ExecutionContextService_var self;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    self = ::RTC::ExecutionContextService::_duplicate(m_objref);
  }
  if (CORBA::is_nil(self)) {
    return RTC_ERROR;
  }

  RTObject_impl* local = localServant(comp);
  auto member = std::make_shared<Member>(local);
  member->ref = LightweightRTObject::_duplicate(comp);
  DataFlowComponentAction_var dataFlow;
  try {
    if (local != nullptr) {
      member->handle = local->attach_context(self);
      member->rtobject = ::RTC::RTObject::_duplicate(local->getObjRef());
    } else {
      RemoteCallbacks::limitCallTime(comp);
      member->handle = comp->attach_context(self);
      member->rtobject = ::RTC::RTObject::_narrow(comp);
      dataFlow = DataFlowComponentAction::_narrow(comp);
    }
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, LogModule, "cannot add a component: " << e._name());
    return BAD_PARAMETER;
  }
  if (member->handle < 0) {
    return RTC_ERROR;
  }
  if (local != nullptr) {
    member->callbacks = std::make_unique<LocalCallbacks>(*local, member->handle);
  } else {
    auto remote = std::make_unique<RemoteCallbacks>(comp, dataFlow, member->handle);
    member->remote = remote.get();
    member->callbacks = std::move(remote);
  }
  member->machine = std::make_unique<LifecycleStateMachine>(*member->callbacks);

  bool duplicate = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again: another thread may have added the same component meanwhile.
    // (_is_equivalent compares references locally; it makes no call.)
    for (const MemberPtr& other : m_members) {
      duplicate = duplicate || other->ref->_is_equivalent(comp);
    }
    if (!duplicate) {
      m_members.push_back(member);
    }
  }
  m_sleep.wake();
  if (duplicate) {
    try {
      if (local != nullptr) {
        local->detach_context(member->handle);
      } else {
        comp->detach_context(member->handle);
      }
    } catch (const CORBA::Exception&) {
      // It is not a member either way.
    }
    return PRECONDITION_NOT_MET;
  }
  return RTC_OK;
}

ReturnCode_t PeriodicExecutionContext::remove_component(LightweightRTObject_ptr comp) {
  MemberPtr member = findMember(comp);
  if (!member) {
    return BAD_PARAMETER;
  }
  if (member->isOwner) {
    return PRECONDITION_NOT_MET;
  }
  {
    MemberLock<Member> locked(*member);
    if (!locked) {
      return RTC_ERROR;
    }
    if (member->removed) {
      return BAD_PARAMETER;
    }
    if (member->machine->state() == LifecycleState::Active) {
      return PRECONDITION_NOT_MET;
    }
    member->removed = true;
  }
  forget(member);
  detach(*member, "of a removed component");
  return RTC_OK;
}

void PeriodicExecutionContext::forget(const MemberPtr& member) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    if (*it == member) {
      m_members.erase(it);
      break;
    }
  }
}

void PeriodicExecutionContext::detach(const Member& member, const char* which) {
  try {
    // The member has left whatever the component answers.
    if (member.local != nullptr) {
      member.local->detach_context(member.handle);
    } else {
      member.ref->detach_context(member.handle);
    }
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, LogModule, "detach_context " << which << " failed: " << e._name());
  }
}

bool PeriodicExecutionContext::keepsFailing(Member& member) {
  if (!member.remote->callsFailedSinceLastLook()) {
    member.failingPeriods = 0;
    return false;
  }
  const auto now = ExecutionClock::now();
  if (member.failingPeriods++ == 0) {
    member.failingSince = now;
  }
  return member.failingPeriods >= RemoteFailurePeriods &&
         now - member.failingSince >= RemoteFailureGrace;
}

ReturnCode_t PeriodicExecutionContext::activate_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::activate);
}

ReturnCode_t PeriodicExecutionContext::deactivate_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::deactivate);
}

ReturnCode_t PeriodicExecutionContext::reset_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::reset);
}

LifeCycleState PeriodicExecutionContext::get_component_state(LightweightRTObject_ptr comp) {
  MemberPtr member = findMember(comp);
  return member ? toLifeCycleState(member->published.load()) : CREATED_STATE;
}

ExecutionKind PeriodicExecutionContext::get_kind() {
  return PERIODIC;
}

ExecutionContextProfile* PeriodicExecutionContext::get_profile() {
  ExecutionContextProfile_var profile = new ExecutionContextProfile;
  std::vector<MemberPtr> current;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    profile->rate = m_rate;
    profile->owner = ::RTC::RTObject::_duplicate(m_owner);
    current = m_members;
  }
  profile->kind = PERIODIC;
  CORBA::ULong count = 0;
  profile->participants.length(static_cast<CORBA::ULong>(current.size()));
  for (const MemberPtr& member : current) {
    if (!member->isOwner && !CORBA::is_nil(member->rtobject)) {
      profile->participants[count++] = ::RTC::RTObject::_duplicate(member->rtobject);
    }
  }
  profile->participants.length(count);
  profile->properties.length(2);
  profile->properties[0].name = CORBA::string_dup("type");
  profile->properties[0].value <<= ContextTypeName;
  profile->properties[1].name = CORBA::string_dup("rate");
  profile->properties[1].value <<= rateText(profile->rate).c_str();
  return profile._retn();
}

bool PeriodicExecutionContext::activate(PortableServer::POA_ptr poa) {
  try {
    CORBA::Object_var obj = m_activation.activate(poa, this);
    ExecutionContextService_var ref = ::RTC::ExecutionContextService::_narrow(obj.in());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objref = ref._retn();
    return true;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, LogModule, "cannot activate the context: " << e._name());
    return false;
  }
}

void PeriodicExecutionContext::deactivate() {
  if (const char* failure = m_activation.deactivate()) {
    RTC_LOG(LogLevel::Warn, LogModule, "cannot deactivate the context: " << failure);
  }
}

ExecutionContextService_ptr PeriodicExecutionContext::getObjRef() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_objref.in();
}

void PeriodicExecutionContext::bindOwner(RTObject_impl& owner, ExecutionContextHandle_t handle) {
  // Read before locking: the owner locks its own state, and reads ours under it.
  ::RTC::RTObject_var ownerRef = ::RTC::RTObject::_duplicate(owner.getObjRef());
  auto member = std::make_shared<Member>(&owner);
  member->ref = LightweightRTObject::_duplicate(ownerRef.in());
  member->rtobject = ::RTC::RTObject::_duplicate(ownerRef.in());
  member->handle = handle;
  member->isOwner = true;
  member->callbacks = std::make_unique<LocalCallbacks>(owner, handle);
  member->machine = std::make_unique<LifecycleStateMachine>(*member->callbacks);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = ownerRef._retn();
  m_members.push_back(member);
}

ReturnCode_t PeriodicExecutionContext::deactivateComponent(RTObject_impl& comp) {
  for (const MemberPtr& member : members()) {
    if (member->local == &comp) {
      return transition(member, &LifecycleStateMachine::deactivate);
    }
  }
  return BAD_PARAMETER;
}

void PeriodicExecutionContext::executeOnce(RTObject_impl& comp) {
  for (const MemberPtr& member : members()) {
    if (member->local == &comp) {
      MemberLock<Member> locked(*member);
      if (locked && !member->removed) {
        member->machine->step();
        member->publish();
      }
      return;
    }
  }
}

void PeriodicExecutionContext::close() {
  std::vector<MemberPtr> leaving;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    leaving.swap(m_members);
    m_owner = ::RTC::RTObject::_nil();
  }
  for (const MemberPtr& member : leaving) {
    {
      MemberLock<Member> locked(*member);
      if (locked && !member->removed) {
        member->machine->deactivate();
        member->publish();
        member->removed = true;
      }
    }
    if (!member->isOwner) {
      detach(*member, "while closing");
    }
  }
}

PeriodicExecutionContext::MemberPtr PeriodicExecutionContext::findMember(
    LightweightRTObject_ptr comp) const {
  if (CORBA::is_nil(comp)) {
    return nullptr;
  }
  for (const MemberPtr& member : members()) {
    try {
      if (!CORBA::is_nil(member->ref) && member->ref->_is_equivalent(comp)) {
        return member;
      }
    } catch (const CORBA::Exception&) {
      // Not comparable: not this member.
    }
  }
  return nullptr;
}

std::vector<PeriodicExecutionContext::MemberPtr> PeriodicExecutionContext::members() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_members;
}

RTObject_impl* PeriodicExecutionContext::localServant(LightweightRTObject_ptr comp) const {
  PortableServer::POA_var poa = m_activation.poa();
  if (CORBA::is_nil(poa)) {
    return nullptr;
  }
  try {
    // The POA keeps the servant alive while it is active; the new member takes its own count.
    PortableServer::ServantBase_var servant = poa->reference_to_servant(comp);
    return dynamic_cast<RTObject_impl*>(servant.in());
  } catch (const CORBA::Exception&) {
    // Not a servant of this POA: a component elsewhere, driven remotely.
    return nullptr;
  }
}

ReturnCode_t PeriodicExecutionContext::transition(LightweightRTObject_ptr comp, Request request) {
  MemberPtr member = findMember(comp);
  if (!member) {
    return BAD_PARAMETER;
  }
  return transition(member, request);
}

ReturnCode_t PeriodicExecutionContext::transition(const MemberPtr& member, Request request) {
  TransitionResult result = TransitionResult::WrongState;
  {
    MemberLock<Member> locked(*member);
    if (!locked) {
      return RTC_ERROR;
    }
    if (member->removed) {
      return BAD_PARAMETER;
    }
    result = ((*member->machine).*request)();
    member->publish();
  }
  // After the member's lock is free, so that the thread does not find it busy.
  m_sleep.wake();
  return toReturnCode(result);
}

bool PeriodicExecutionContext::anyToRun(const std::vector<MemberPtr>& members) {
  for (const MemberPtr& member : members) {
    const LifecycleState state = member->published.load();
    if (state == LifecycleState::Active || state == LifecycleState::Error) {
      return true;
    }
  }
  return false;
}

void PeriodicExecutionContext::notifyAll(bool (LifecycleStateMachine::*notification)()) {
  for (const MemberPtr& member : members()) {
    MemberLock<Member> locked(*member);
    if (locked && !member->removed) {
      ((*member->machine).*notification)();
    }
  }
}

}  // namespace detail
}  // namespace RTC
