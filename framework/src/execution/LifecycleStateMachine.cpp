// SPDX-License-Identifier: Apache-2.0
// The lifecycle transitions of one component in one context (table in LifecycleStateMachine.h).
#include "execution/LifecycleStateMachine.h"

#include "util/PeriodPath.h"

namespace RTC {
namespace detail {

namespace {

// Marks a transition in progress for its whole extent, so callbacks cannot start another.
class TransitionGuard {
public:
  explicit TransitionGuard(bool& flag) : m_flag(flag) { m_flag = true; }
  ~TransitionGuard() { m_flag = false; }
  TransitionGuard(const TransitionGuard&) = delete;
  TransitionGuard& operator=(const TransitionGuard&) = delete;

private:
  bool& m_flag;
};

}  // namespace

LifecycleStateMachine::LifecycleStateMachine(LifecycleCallbacks& callbacks)
    : m_callbacks(callbacks) {}

TOLVAN_PERIOD_PATH
LifecycleState LifecycleStateMachine::state() const {
  return m_state;
}

TransitionResult LifecycleStateMachine::activate() {
  if (m_inTransition || m_state != LifecycleState::Inactive) {
    return TransitionResult::WrongState;
  }
  TransitionGuard guard(m_inTransition);
  if (m_callbacks.onActivated()) {
    m_state = LifecycleState::Active;
    return TransitionResult::Done;
  }
  abort();
  return TransitionResult::CallbackFailed;
}

TransitionResult LifecycleStateMachine::deactivate() {
  if (m_inTransition || m_state != LifecycleState::Active) {
    return TransitionResult::WrongState;
  }
  TransitionGuard guard(m_inTransition);
  const bool ok = m_callbacks.onDeactivated();
  m_state = LifecycleState::Inactive;
  return ok ? TransitionResult::Done : TransitionResult::CallbackFailed;
}

TransitionResult LifecycleStateMachine::reset() {
  if (m_inTransition || m_state != LifecycleState::Error) {
    return TransitionResult::WrongState;
  }
  TransitionGuard guard(m_inTransition);
  if (!m_callbacks.onReset()) {
    return TransitionResult::CallbackFailed;
  }
  m_state = LifecycleState::Inactive;
  return TransitionResult::Done;
}

TOLVAN_PERIOD_PATH
void LifecycleStateMachine::step() {
  if (m_inTransition) {
    return;
  }
  switch (m_state) {
    case LifecycleState::Active: {
      const bool executed = m_callbacks.onExecute();
      // The callback may have moved the component itself; its request wins.
      if (m_state != LifecycleState::Active || m_inTransition) {
        return;
      }
      if (!executed) {
        TransitionGuard guard(m_inTransition);
        abort();
        return;
      }
      const bool updated = m_callbacks.onStateUpdate();
      if (m_state != LifecycleState::Active || m_inTransition) {
        return;
      }
      if (!updated) {
        TransitionGuard guard(m_inTransition);
        abort();
      }
      return;
    }
    case LifecycleState::Error: m_callbacks.onError(); return;
    case LifecycleState::Inactive: return;
  }
}

bool LifecycleStateMachine::startup() {
  return m_callbacks.onStartup();
}

bool LifecycleStateMachine::shutdown() {
  return m_callbacks.onShutdown();
}

bool LifecycleStateMachine::rateChanged() {
  return m_callbacks.onRateChanged();
}

void LifecycleStateMachine::abort() {
  // onAborting is the last word of the state being left; ERROR holds once it has returned.
  m_callbacks.onAborting();
  m_state = LifecycleState::Error;
}

}  // namespace detail
}  // namespace RTC
