// SPDX-License-Identifier: Apache-2.0
// What every kind of execution context shares: members, transitions, the servant operations.
#include "execution/ExecutionContextBase.h"

#include "execution/BoundedRecursiveLock.h"
#include "execution/ComponentCallbacks.h"
#include "util/PeriodPath.h"
#include "util/Logger.h"

#include <rtm/RTObject.h>
#include <rtm/detail/RuntimeAccess.h>

#include <atomic>
#include <sstream>
#include <string>
#include <utility>

namespace RTC {
namespace detail {

namespace {

constexpr const char* LogModule = "ec";
// A member in another process whose calls raised in this many periods in a row, and for at
// least RemoteFailureGrace, is removed: a peer that is gone or hangs would otherwise cost every
// period a failing call (or a whole RemoteCallWait) for as long as the context runs.
constexpr int RemoteFailurePeriods = 3;
constexpr std::chrono::seconds RemoteFailureGrace{1};
// Peers can add members, so their number is bounded (the owner counts): every period calls each
// of them, and the profile that lists them must stay far under omniORB's 2 MB message limit.
constexpr std::size_t MaxMembers = 64;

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

}  // namespace

// One component in this context. Its machine is reached only with the member locked.
struct ExecutionContextBase::Member {
  explicit Member(RTObject_impl* servant)
      : local(servant),
        m_callbackLock(servant != nullptr ? &ComponentAccess::callbackMutex(*servant)
                                          : &remoteLock) {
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
  BoundedRecursiveLock& callbackLock() { return *m_callbackLock; }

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
  // The in-process member's arrivals while the context listens to them; under the context's
  // m_mutex.
  std::shared_ptr<ArrivalHook> listened;
  // The machine's state for readers that must not wait for a callback (get_component_state).
  std::atomic<LifecycleState> published{LifecycleState::Inactive};
  bool removed = false;  // set under the member lock once the member has left

private:
  // Looked up once: a period takes it without a call into the component. The component's
  // lock lives as long as the component, which this member keeps alive.
  BoundedRecursiveLock* const m_callbackLock;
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

ExecutionContextBase::ExecutionContextBase(const char* typeName, ExecutionKind kind, double rate,
                                           ArrivalWaiter* arrivals)
    : m_typeName(typeName),
      m_kind(kind),
      m_arrivals(arrivals),
      m_rate(rate),
      m_period(periodOf(rate)),
      m_remoteRounds([this] { runRemoteRound(); }) {}

ExecutionContextBase::~ExecutionContextBase() = default;

void ExecutionContextBase::DriverView::release() {
  m_members.clear();
  m_stamp = Stale;
}

TOLVAN_PERIOD_PATH
const ExecutionContextBase::DriverView& ExecutionContextBase::refresh(DriverView& view) const {
  if (view.m_stamp == m_changes.load(std::memory_order_acquire)) {
    return view;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Read first: a member's state published after this makes the next refresh read again.
  view.m_stamp = m_changes.load(std::memory_order_acquire);
  view.m_running = m_phase == Phase::Running;
  view.m_anyToRun = false;
  view.m_anyRemote = false;
  for (const MemberPtr& member : m_members) {
    const LifecycleState state = member->published.load();
    view.m_anyToRun =
        view.m_anyToRun || state == LifecycleState::Active || state == LifecycleState::Error;
    view.m_anyRemote = view.m_anyRemote || member->remote != nullptr;
  }
  view.m_period = m_period;
  view.m_rateGeneration = m_rateGeneration;
  view.m_members = m_members;
  return view;
}

TOLVAN_PERIOD_PATH
void ExecutionContextBase::runPeriod(DriverView& view) {
  for (const MemberPtr& member : view.m_members) {
    if (member->remote == nullptr) {
      step(member);
    }
  }
  if (view.m_anyRemote && !m_remoteRounds.trigger() && m_missedRounds.fetch_add(1) == 0) {
    RTC_LOG(LogLevel::Warn, LogModule,
            "remote member " << m_remoteInCall.load()
                             << " is still in a call of an earlier period: the members in other "
                                "processes miss periods until their round ends (counted, said "
                                "at stop)");
  }
}

// The rounds' thread: every member in another process steps once, in order.
void ExecutionContextBase::runRemoteRound() {
  refresh(m_remoteView);
  if (m_remoteView.running()) {
    for (const MemberPtr& member : m_remoteView.m_members) {
      if (m_remoteRounds.cancelled()) {
        break;
      }
      if (member->remote != nullptr) {
        m_remoteInCall.store(member->handle);
        step(member);
      }
    }
  }
  m_remoteInCall.store(-1);
  m_remoteView.release();
}

TOLVAN_PERIOD_PATH
void ExecutionContextBase::step(const MemberPtr& member) {
  // A member whose callbacks are busy on another thread misses this period rather than making
  // the others wait for it.
  if (!member->tryLock()) {
    return;
  }
  bool gone = false;
  if (!member->removed) {
    member->machine->step();
    publish(*member);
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

void ExecutionContextBase::reportMissedRounds() {
  const std::uint64_t missed = m_missedRounds.exchange(0);
  if (missed != 0) {
    RTC_LOG(LogLevel::Info, LogModule,
            "the members in other processes missed " << missed
                                                     << " periods while an earlier round ran");
  }
}

TOLVAN_PERIOD_PATH
void ExecutionContextBase::publish(Member& member) {
  const LifecycleState state = member.machine->state();
  if (member.published.load() != state) {
    member.published.store(state);
    changed();
  }
}

void ExecutionContextBase::halt() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    setPhase(Phase::Stopping);
    // The kind that listens is about to go.
    for (const MemberPtr& member : m_members) {
      stopListening(*member);
    }
  }
  m_remoteRounds.end();
}

CORBA::Boolean ExecutionContextBase::is_running() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_phase == Phase::Running;
}

ReturnCode_t ExecutionContextBase::start() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Stopped) {
      return PRECONDITION_NOT_MET;
    }
    setPhase(Phase::Starting);
  }
  prepareStart();
  notifyAll(&LifecycleStateMachine::startup);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    setPhase(Phase::Running);
  }
  if (!startDriving()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      setPhase(Phase::Stopping);
    }
    notifyAll(&LifecycleStateMachine::shutdown);
    std::lock_guard<std::mutex> lock(m_mutex);
    setPhase(Phase::Stopped);
    return RTC_ERROR;
  }
  return RTC_OK;
}

ReturnCode_t ExecutionContextBase::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Running) {
      return PRECONDITION_NOT_MET;
    }
    setPhase(Phase::Stopping);
  }
  stopDriving();
  m_remoteRounds.finish();
  reportMissedRounds();
  notifyAll(&LifecycleStateMachine::shutdown);
  std::lock_guard<std::mutex> lock(m_mutex);
  setPhase(Phase::Stopped);
  return RTC_OK;
}

CORBA::Double ExecutionContextBase::get_rate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rate;
}

ReturnCode_t ExecutionContextBase::set_rate(CORBA::Double rate) {
  if (!isValidRate(rate)) {
    return BAD_PARAMETER;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = rate;
    m_period = periodOf(rate);
    ++m_rateGeneration;
    changed();
  }
  wake();
  notifyAll(&LifecycleStateMachine::rateChanged);
  return RTC_OK;
}

ReturnCode_t ExecutionContextBase::add_component(LightweightRTObject_ptr comp) {
  if (CORBA::is_nil(comp)) {
    return BAD_PARAMETER;
  }
  if (findMember(comp)) {
    return PRECONDITION_NOT_MET;
  }
  ExecutionContextService_var self;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_members.size() >= MaxMembers) {
      RTC_LOG(LogLevel::Warn, LogModule,
              "add_component refused: the context has " << MaxMembers << " members already");
      return BAD_PARAMETER;
    }
    self = ::RTC::ExecutionContextService::_duplicate(m_objref);
  }
  if (CORBA::is_nil(self)) {
    return RTC_ERROR;
  }
  // Attached outside the lock: attach_context may be a remote call, which no lock of the
  // context may wait for.
  ReturnCode_t refusal = RTC_OK;
  const MemberPtr member = attachMember(comp, self, refusal);
  if (!member) {
    return refusal;
  }
  return joinOrDetach(member, comp);
}

ExecutionContextBase::MemberPtr ExecutionContextBase::attachMember(LightweightRTObject_ptr comp,
                                                                   ExecutionContextService_ptr self,
                                                                   ReturnCode_t& refusal) {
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
    refusal = BAD_PARAMETER;
    return nullptr;
  }
  if (member->handle < 0) {
    refusal = RTC_ERROR;
    return nullptr;
  }
  if (local != nullptr) {
    member->callbacks = std::make_unique<LocalCallbacks>(*local, member->handle);
  } else {
    auto remote = std::make_unique<RemoteCallbacks>(comp, dataFlow, member->handle);
    member->remote = remote.get();
    member->callbacks = std::move(remote);
  }
  member->machine = std::make_unique<LifecycleStateMachine>(*member->callbacks);
  return member;
}

ReturnCode_t ExecutionContextBase::joinOrDetach(const MemberPtr& member,
                                                LightweightRTObject_ptr comp) {
  bool duplicate = false;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again: another thread may have added the same component, or filled the context,
    // meanwhile. (_is_equivalent compares references locally; it makes no call.)
    for (const MemberPtr& other : m_members) {
      duplicate = duplicate || other->ref->_is_equivalent(comp);
    }
    full = m_members.size() >= MaxMembers;
    if (!duplicate && !full) {
      m_members.push_back(member);
      listenToArrivals(*member);
      changed();
    }
  }
  wake();
  if (!duplicate && !full) {
    return RTC_OK;
  }
  try {
    if (member->local != nullptr) {
      member->local->detach_context(member->handle);
    } else {
      comp->detach_context(member->handle);
    }
  } catch (const CORBA::Exception&) {
    // It is not a member either way.
  }
  return duplicate ? PRECONDITION_NOT_MET : BAD_PARAMETER;
}

ReturnCode_t ExecutionContextBase::remove_component(LightweightRTObject_ptr comp) {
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

void ExecutionContextBase::forget(const MemberPtr& member) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    if (*it == member) {
      stopListening(*member);
      m_members.erase(it);
      changed();
      break;
    }
  }
}

// Under m_mutex.
void ExecutionContextBase::listenToArrivals(Member& member) {
  if (m_arrivals != nullptr && member.local != nullptr && !member.listened) {
    member.listened = ComponentAccess::arrivalHook(*member.local);
    member.listened->add(*m_arrivals);
  }
}

// Under m_mutex; returns once no arrival can still reach the kind through this member.
void ExecutionContextBase::stopListening(Member& member) {
  if (member.listened) {
    member.listened->remove(*m_arrivals);
    member.listened.reset();
  }
}

void ExecutionContextBase::detach(const Member& member, const char* which) {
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

bool ExecutionContextBase::keepsFailing(Member& member) {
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

ReturnCode_t ExecutionContextBase::activate_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::activate);
}

ReturnCode_t ExecutionContextBase::deactivate_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::deactivate);
}

ReturnCode_t ExecutionContextBase::reset_component(LightweightRTObject_ptr comp) {
  return transition(comp, &LifecycleStateMachine::reset);
}

LifeCycleState ExecutionContextBase::get_component_state(LightweightRTObject_ptr comp) {
  MemberPtr member = findMember(comp);
  return member ? toLifeCycleState(member->published.load()) : CREATED_STATE;
}

ExecutionKind ExecutionContextBase::get_kind() {
  return m_kind;
}

ExecutionContextProfile* ExecutionContextBase::get_profile() {
  ExecutionContextProfile_var profile = new ExecutionContextProfile;
  std::vector<MemberPtr> current;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    profile->rate = m_rate;
    profile->owner = ::RTC::RTObject::_duplicate(m_owner);
    current = m_members;
  }
  profile->kind = m_kind;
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
  profile->properties[0].value <<= m_typeName;
  profile->properties[1].name = CORBA::string_dup("rate");
  profile->properties[1].value <<= rateText(profile->rate).c_str();
  return profile._retn();
}

bool ExecutionContextBase::activate(PortableServer::POA_ptr poa) {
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

void ExecutionContextBase::deactivate() {
  if (const char* failure = m_activation.deactivate()) {
    RTC_LOG(LogLevel::Warn, LogModule, "cannot deactivate the context: " << failure);
  }
}

ExecutionContextService_ptr ExecutionContextBase::getObjRef() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_objref.in();
}

void ExecutionContextBase::bindOwner(RTObject_impl& owner, ExecutionContextHandle_t handle) {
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
  listenToArrivals(*member);
  changed();
}

ReturnCode_t ExecutionContextBase::deactivateComponent(RTObject_impl& comp) {
  for (const MemberPtr& member : members()) {
    if (member->local == &comp) {
      return transition(member, &LifecycleStateMachine::deactivate);
    }
  }
  return BAD_PARAMETER;
}

void ExecutionContextBase::executeOnce(RTObject_impl& comp) {
  for (const MemberPtr& member : members()) {
    if (member->local == &comp) {
      MemberLock<Member> locked(*member);
      if (locked && !member->removed) {
        member->machine->step();
        publish(*member);
      }
      return;
    }
  }
}

void ExecutionContextBase::close() {
  std::vector<MemberPtr> leaving;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    leaving.swap(m_members);
    for (const MemberPtr& member : leaving) {
      stopListening(*member);
    }
    changed();
    m_owner = ::RTC::RTObject::_nil();
  }
  for (const MemberPtr& member : leaving) {
    {
      MemberLock<Member> locked(*member);
      if (locked && !member->removed) {
        member->machine->deactivate();
        publish(*member);
        member->removed = true;
      }
    }
    if (!member->isOwner) {
      detach(*member, "while closing");
    }
  }
}

ExecutionContextBase::MemberPtr ExecutionContextBase::findMember(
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

std::vector<ExecutionContextBase::MemberPtr> ExecutionContextBase::members() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_members;
}

RTObject_impl* ExecutionContextBase::localServant(LightweightRTObject_ptr comp) const {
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

ReturnCode_t ExecutionContextBase::transition(LightweightRTObject_ptr comp, Request request) {
  MemberPtr member = findMember(comp);
  if (!member) {
    return BAD_PARAMETER;
  }
  return transition(member, request);
}

ReturnCode_t ExecutionContextBase::transition(const MemberPtr& member, Request request) {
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
    publish(*member);
  }
  // After the member's lock is free, so that the thread does not find it busy.
  wake();
  return toReturnCode(result);
}

void ExecutionContextBase::notifyAll(bool (LifecycleStateMachine::*notification)()) {
  for (const MemberPtr& member : members()) {
    MemberLock<Member> locked(*member);
    if (locked && !member->removed) {
      ((*member->machine).*notification)();
    }
  }
}

}  // namespace detail
}  // namespace RTC
