// SPDX-License-Identifier: Apache-2.0
// The lifecycle of one component in one execution context: its states and which callback runs.
#pragma once

namespace RTC {
namespace detail {

/// The states a component has inside one execution context.
enum class LifecycleState { Inactive, Active, Error };

/// What a transition request came to.
enum class TransitionResult {
  Done,            ///< the transition happened and its callback succeeded
  CallbackFailed,  ///< the callback failed; the state is what the table below says
  WrongState       ///< not allowed from the current state; nothing ran
};

/// The callbacks a state machine drives, bound to one component and one context; true means
/// success. Implementations map them to the component's callbacks (in-process or remote).
class LifecycleCallbacks {
public:
  virtual ~LifecycleCallbacks() = default;
  virtual bool onStartup() = 0;
  virtual bool onShutdown() = 0;
  virtual bool onActivated() = 0;
  virtual bool onDeactivated() = 0;
  virtual bool onAborting() = 0;
  virtual bool onError() = 0;
  virtual bool onReset() = 0;
  virtual bool onExecute() = 0;
  virtual bool onStateUpdate() = 0;
  virtual bool onRateChanged() = 0;
};

/// The lifecycle of one component in one execution context. Every transition of the runtime is
/// written down here, once:
///
/// | request      | from     | callbacks run                 | success  | a callback fails       |
/// |--------------|----------|-------------------------------|----------|------------------------|
/// | activate()   | INACTIVE | onActivated                   | ACTIVE   | onAborting, then ERROR |
/// | deactivate() | ACTIVE   | onDeactivated                 | INACTIVE | INACTIVE all the same  |
/// | reset()      | ERROR    | onReset                       | INACTIVE | stays ERROR            |
/// | step()       | ACTIVE   | onExecute, then onStateUpdate | ACTIVE   | onAborting, then ERROR |
/// | step()       | ERROR    | onError                       | ERROR    | ERROR (result ignored) |
/// | step()       | INACTIVE | nothing                       |          |                        |
///
/// startup(), shutdown() and rateChanged() run onStartup, onShutdown and onRateChanged in any
/// state; the state does not change and the result is only passed back.
///
/// A request from any other state returns WrongState and runs nothing. A component starts
/// INACTIVE when it joins a context; deactivation cannot be refused by the component, so a
/// failing onDeactivated still ends INACTIVE (reported as CallbackFailed).
///
/// Re-entry: while activate/deactivate/reset (or onAborting) run a callback, further transition
/// requests return WrongState. The callbacks of step() may request transitions (a component may
/// deactivate itself from onExecute); step() then stops at once and keeps the new state.
///
/// Not thread-safe and never blocks: the execution context calls every member under the
/// component's callback lock, on whatever thread asked for the transition.
class LifecycleStateMachine {
public:
  /// Drives callbacks, which must outlive the machine.
  explicit LifecycleStateMachine(LifecycleCallbacks& callbacks);

  /// The current state.
  LifecycleState state() const;

  /// INACTIVE → ACTIVE.
  TransitionResult activate();
  /// ACTIVE → INACTIVE.
  TransitionResult deactivate();
  /// ERROR → INACTIVE.
  TransitionResult reset();
  /// One period of the context.
  void step();

  /// The context has started.
  bool startup();
  /// The context has stopped.
  bool shutdown();
  /// The context's rate has changed.
  bool rateChanged();

private:
  void abort();

  LifecycleCallbacks& m_callbacks;
  LifecycleState m_state = LifecycleState::Inactive;
  bool m_inTransition = false;
};

}  // namespace detail
}  // namespace RTC
