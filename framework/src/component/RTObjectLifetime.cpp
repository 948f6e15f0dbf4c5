// SPDX-License-Identifier: Apache-2.0
// The component servant: its construction, activation, reference count, shutdown and release.
#include "component/RTObjectState.h"

#include "execution/CallbackGuard.h"
#include "util/PeriodPath.h"
#include "util/Logger.h"
#include "util/RemoteCallLimit.h"

#include <rtm/InPortBase.h>
#include <rtm/PortBase.h>
#include <rtm/detail/RuntimeAccess.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

namespace {

// What the shutdown works through, copied under the state's lock so that no step holds it.
struct ShutdownParts {
  std::vector<PortableServer::Servant_var<ExecutionContextBase>> owned;
  std::vector<ExecutionContext_var> participating;
  std::vector<PortBase*> ports;
  RTObject_var self;
  bool initialized = false;
};

ShutdownParts takeShutdownParts(const RTObjectState& state) {
  ShutdownParts parts;
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& context : state.owned) {
    parts.owned.push_back(context.servant);
  }
  for (const auto& context : state.participating) {
    parts.participating.push_back(ExecutionContext::_duplicate(context.ref));
  }
  parts.ports = state.ports;
  parts.self = ::RTC::RTObject::_duplicate(state.objref);
  parts.initialized = state.initialized;
  return parts;
}

// What senders were told PORT_OK for is shown before the component goes: first no more is
// accepted (senders are told), then an active component runs once more over what waits, and
// only then do its contexts stop. The input ports, closed.
std::vector<InPortBase*> drainAndStopOwnedContexts(RTObject_impl& comp,
                                                   const ShutdownParts& parts) {
  std::vector<InPortBase*> inports;
  for (PortBase* port : parts.ports) {
    if (auto* inport = dynamic_cast<InPortBase*>(port)) {
      inport->close();
      inports.push_back(inport);
    }
  }
  for (const auto& context : parts.owned) {
    context->executeOnce(comp);
  }
  for (const auto& context : parts.owned) {
    context->deactivateComponent(comp);
    context->stop();
    context->close();
  }
  return inports;
}

// What was left unread, and what each connection brought, now that nothing more is accepted or
// read.
void logInputTotals(RTObject_impl& comp, const std::vector<InPortBase*>& inports) {
  std::size_t unread = 0;
  for (InPortBase* inport : inports) {
    unread += inport->unreadSamples();
  }
  if (unread != 0) {
    RTC_LOG(LogLevel::Warn, RTObjectLog,
            comp.getInstanceName() << ": " << unread
                                   << " accepted samples left unread (the component was not "
                                      "active, or did not read them)");
  }
  for (InPortBase* inport : inports) {
    for (const std::string& line : inport->connectionSummary()) {
      RTC_LOG(LogLevel::Info, "inport", line);
    }
  }
}

// Leaves others' contexts the standard way (each answers with detach_context) and disconnects
// every port. A peer or context that stopped answering must not hold the component's end for
// ever, nor many of them for long: all of them share one deadline, whatever ends the component.
void leaveContextsAndPeers(RTObject_impl& comp, RTObjectState& state, const ShutdownParts& parts) {
  RemoteCallLimit::ThreadDeadline endOfPeers(std::chrono::steady_clock::now() + PeerTimeAtEnd);
  RemoteCallLimit limit;
  for (const ExecutionContext_var& context : parts.participating) {
    if (CORBA::is_nil(parts.self)) {
      break;
    }
    try {
      // For each call, so a stop caps them as one.
      RemoteCallLimit callLimit(RemoteCall::LeaveContext);
      context->deactivate_component(parts.self.in());
      context->remove_component(parts.self.in());
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, RTObjectLog,
              comp.getInstanceName() << ": leaving a context failed: " << e._name());
    }
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.participating.clear();
  }
  for (PortBase* port : parts.ports) {
    try {
      port->disconnect_all();
    } catch (const CORBA::Exception& e) {
      RTC_LOG(LogLevel::Warn, RTObjectLog,
              port->getName() << ": disconnecting failed: " << e._name());
    }
  }
}

}  // namespace

void runShutdown(RTObject_impl& comp, RTObjectState& state) {
  const ShutdownParts parts = takeShutdownParts(state);
  const std::vector<InPortBase*> inports = drainAndStopOwnedContexts(comp, parts);
  logInputTotals(comp, inports);
  leaveContextsAndPeers(comp, state, parts);
  if (parts.initialized) {
    std::lock_guard<BoundedRecursiveLock> lock(ComponentAccess::callbackMutex(comp));
    guardedCallback(RTObjectLog, comp, "onFinalize", [&comp] { return comp.onFinalize(); });
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.finalized = true;
  }
  state.shutdownDone.notify_all();
}

bool claimShutdown(RTObjectState& state) {
  if (state.shutdownClaimed) {
    return false;
  }
  state.shutdownClaimed = true;
  state.shutdownThread = std::this_thread::get_id();
  return true;
}

}  // namespace detail

namespace {

using detail::claimShutdown;
using detail::ComponentAccess;
using detail::ExecutionContextBase;
using detail::LogLevel;
using detail::RTObjectState;
using detail::runShutdown;
using detail::SdoConfiguration;

constexpr const char* LogModule = detail::RTObjectLog;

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

TOLVAN_PERIOD_PATH
detail::BoundedRecursiveLock& RTObject_impl::callbackMutex() {
  return m_state->callbackMutex;
}

const std::shared_ptr<detail::ArrivalHook>& RTObject_impl::arrivalHook() const {
  return m_state->arrivals;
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
