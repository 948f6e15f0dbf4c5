// SPDX-License-Identifier: Apache-2.0
// Steps the lifecycle state machine synchronously against a component that records its callbacks.
#include "execution/LifecycleStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using RTC::detail::LifecycleCallbacks;
using RTC::detail::LifecycleState;
using RTC::detail::LifecycleStateMachine;
using RTC::detail::TransitionResult;

// Notes every callback in one log; the named ones fail, and a hook may run inside one.
class RecordingCallbacks : public LifecycleCallbacks {
public:
  // Callbacks nested in one another all land here in the order they were entered, so comparing the
  // whole vector also proves that nothing else ran.
  std::vector<std::string> log;
  std::set<std::string> failing;
  // Keyed by callback name. A hook runs on every call of its callback, not just the first.
  std::map<std::string, std::function<void()>> hooks;

  bool onStartup() override { return record("onStartup"); }
  bool onShutdown() override { return record("onShutdown"); }
  bool onActivated() override { return record("onActivated"); }
  bool onDeactivated() override { return record("onDeactivated"); }
  bool onAborting() override { return record("onAborting"); }
  bool onError() override { return record("onError"); }
  bool onReset() override { return record("onReset"); }
  bool onExecute() override { return record("onExecute"); }
  bool onStateUpdate() override { return record("onStateUpdate"); }
  bool onRateChanged() override { return record("onRateChanged"); }

private:
  // Logs first, then runs the hook, then answers. A callback triggered from inside the hook is
  // therefore logged after the one that caused it.
  bool record(const std::string& name) {
    log.push_back(name);
    auto hook = hooks.find(name);
    if (hook != hooks.end()) {
      // The hook runs on the machine's own call stack, so a request it makes arrives while the
      // outer request or step is still in progress.
      hook->second();
    }
    // Looked up after the hook, so a callback can do its nested work and still report failure. A
    // name stays in the set, so that callback fails each time it is called.
    return failing.count(name) == 0;
  }
};

// Turns results into text so that they share one vector with the bool and empty answers, and a
// failed comparison prints readable words.
const char* resultName(TransitionResult result) {
  switch (result) {
    case TransitionResult::Done: return "Done";
    case TransitionResult::CallbackFailed: return "CallbackFailed";
    case TransitionResult::WrongState: return "WrongState";
  }
  // Reached only by a value that matches no case. With no default label, a compiler that checks
  // switches can point out an enumerator missing here.
  return "?";
}

// Runs one named request and answers what it returned ("" for step()).
std::string run(LifecycleStateMachine& machine, const std::string& op) {
  // Three kinds of answer share one string: the name of a TransitionResult, "true" or "false" for
  // the requests that return bool, and "" for step().
  if (op == "activate")
    return resultName(machine.activate());
  if (op == "deactivate")
    return resultName(machine.deactivate());
  if (op == "reset")
    return resultName(machine.reset());
  if (op == "startup")
    return machine.startup() ? "true" : "false";
  if (op == "shutdown")
    return machine.shutdown() ? "true" : "false";
  if (op == "rateChanged")
    return machine.rateChanged() ? "true" : "false";
  if (op == "step") {
    // The empty answer keeps results aligned with requests, so entry i of one always belongs to
    // entry i of the other.
    machine.step();
    return "";
  }
  // A misspelt request in a table row ends here. ADD_FAILURE does not stop the test, so the
  // remaining requests still run and "?" shows up in the results.
  ADD_FAILURE() << "unknown request " << op;
  return "?";
}

// One scripted run: the requests are issued in order on a new machine, and the three expectations
// are compared once at the end.
struct TransitionCase {
  const char* name;
  // Holds for the whole run. A row cannot make a callback fail once and succeed later.
  std::set<std::string> failing;
  std::vector<std::string> requests;
  std::vector<std::string> results;    // one per request
  std::vector<std::string> callbacks;  // the whole log, in order
  // Only the state after the last request is checked; states in between show through the results
  // and the callback log.
  LifecycleState finalState;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TransitionCase. It makes failure messages show the row's name instead of the struct's raw bytes.
void PrintTo(const TransitionCase& c, std::ostream* out) {
  *out << c.name;
}

class LifecycleTransitions : public ::testing::TestWithParam<TransitionCase> {};

// Runs one row of the table. The expectations at the end do not stop the test, so a broken row
// reports its results, its log and its state together.
TEST_P(LifecycleTransitions, RunsTheCallbacksInOrderAndEndsInTheExpectedState) {
  const TransitionCase& c = GetParam();
  // Declared before the machine, which calls back into it, and so destroyed after it.
  RecordingCallbacks callbacks;
  callbacks.failing = c.failing;
  LifecycleStateMachine machine(callbacks);
  // Every row counts on this starting point. It is fatal because the later comparisons would mean
  // little from another state.
  ASSERT_EQ(machine.state(), LifecycleState::Inactive);

  std::vector<std::string> results;
  // A refused or failed request does not end the run; later requests show what the machine accepts
  // afterwards.
  for (const std::string& op : c.requests) {
    results.push_back(run(machine, op));
  }
  EXPECT_EQ(results, c.results);
  EXPECT_EQ(callbacks.log, c.callbacks);
  EXPECT_EQ(machine.state(), c.finalState);
}

// Take FailedExecuteAbortsAndSkipsStateUpdate: activate logs onActivated and answers Done; the
// first step logs onExecute, which fails, so onAborting follows within that step and onStateUpdate
// is left out; the other two steps find the machine in Error and log one onError each. The lambda
// at the end turns the row's name into the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LifecycleTransitions,
    ::testing::Values(
        TransitionCase{"ActivateThenExecuteEachStep",
                       {},
                       {"activate", "step", "step"},
                       {"Done", "", ""},
                       {"onActivated", "onExecute", "onStateUpdate", "onExecute", "onStateUpdate"},
                       LifecycleState::Active},
        TransitionCase{"InactiveStepRunsNothing",
                       {},
                       {"step", "step"},
                       {"", ""},
                       {},
                       LifecycleState::Inactive},
        TransitionCase{"FailedActivationAbortsIntoError",
                       {"onActivated"},
                       {"activate", "step"},
                       {"CallbackFailed", ""},
                       {"onActivated", "onAborting", "onError"},
                       LifecycleState::Error},
        TransitionCase{"FailedExecuteAbortsAndSkipsStateUpdate",
                       {"onExecute"},
                       {"activate", "step", "step", "step"},
                       {"Done", "", "", ""},
                       {"onActivated", "onExecute", "onAborting", "onError", "onError"},
                       LifecycleState::Error},
        TransitionCase{"FailedStateUpdateAborts",
                       {"onStateUpdate"},
                       {"activate", "step", "step"},
                       {"Done", "", ""},
                       {"onActivated", "onExecute", "onStateUpdate", "onAborting", "onError"},
                       LifecycleState::Error},
        TransitionCase{"ResetLeavesErrorForInactive",
                       {"onExecute"},
                       {"activate", "step", "reset", "step", "activate"},
                       {"Done", "", "Done", "", "Done"},
                       {"onActivated", "onExecute", "onAborting", "onReset", "onActivated"},
                       LifecycleState::Active},
        TransitionCase{"FailedResetStaysInError",
                       {"onActivated", "onReset"},
                       {"activate", "reset", "step"},
                       {"CallbackFailed", "CallbackFailed", ""},
                       {"onActivated", "onAborting", "onReset", "onError"},
                       LifecycleState::Error},
        TransitionCase{"DeactivateStopsExecution",
                       {},
                       {"activate", "deactivate", "step"},
                       {"Done", "Done", ""},
                       {"onActivated", "onDeactivated"},
                       LifecycleState::Inactive},
        TransitionCase{"FailedDeactivationStillEndsInactive",
                       {"onDeactivated"},
                       {"activate", "deactivate"},
                       {"Done", "CallbackFailed"},
                       {"onActivated", "onDeactivated"},
                       LifecycleState::Inactive},
        TransitionCase{"RequestsFromTheWrongStateRunNothing",
                       {"onActivated"},
                       {"deactivate", "reset", "activate", "activate", "deactivate"},
                       {"WrongState", "WrongState", "CallbackFailed", "WrongState", "WrongState"},
                       {"onActivated", "onAborting"},
                       LifecycleState::Error},
        TransitionCase{"SecondActivationIsRefused",
                       {},
                       {"activate", "activate", "reset"},
                       {"Done", "WrongState", "WrongState"},
                       {"onActivated"},
                       LifecycleState::Active},
        TransitionCase{"NotificationsKeepTheStateAndPassTheResult",
                       {"onRateChanged"},
                       {"startup", "activate", "rateChanged", "shutdown"},
                       {"true", "Done", "false", "true"},
                       {"onStartup", "onActivated", "onRateChanged", "onShutdown"},
                       LifecycleState::Active}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return info.param.name; });

// Covers a request made from inside a step: onExecute runs while the machine is Active, so
// deactivate() is accepted there, unlike in the transition callbacks of the next test.
TEST(LifecycleStateMachine, ExecuteMayDeactivateItsOwnComponent) {
  RecordingCallbacks callbacks;
  LifecycleStateMachine machine(callbacks);
  // Starts as a value the test does not expect, so Done below can only come from the hook having
  // run.
  TransitionResult inner = TransitionResult::WrongState;
  callbacks.hooks["onExecute"] = [&] { inner = machine.deactivate(); };
  // Even a failing onExecute must not override the state its own request set.
  callbacks.failing = {"onExecute"};

  ASSERT_EQ(machine.activate(), TransitionResult::Done);
  // Within this one step onExecute is logged, its hook deactivates and logs onDeactivated, and
  // then onExecute reports failure. As the machine is already Inactive, neither onAborting nor
  // onStateUpdate may follow.
  machine.step();

  EXPECT_EQ(inner, TransitionResult::Done);
  EXPECT_EQ(callbacks.log, (std::vector<std::string>{"onActivated", "onExecute", "onDeactivated"}));
  EXPECT_EQ(machine.state(), LifecycleState::Inactive);
}

// Checks that a transition in progress refuses nested requests, both on the way into Active and on
// the way into Error.
TEST(LifecycleStateMachine, TransitionCallbacksCannotStartAnotherTransition) {
  RecordingCallbacks callbacks;
  LifecycleStateMachine machine(callbacks);
  std::vector<std::string> inner;
  callbacks.hooks["onActivated"] = [&] {
    inner.push_back(resultName(machine.activate()));
    inner.push_back(resultName(machine.deactivate()));
    // step() returns nothing, so the log has to show that it was ignored: had it executed,
    // onExecute would appear twice.
    machine.step();
  };
  // Were this reset accepted, onReset would be logged and the machine could leave the abort before
  // it had reached Error.
  callbacks.hooks["onAborting"] = [&] { inner.push_back(resultName(machine.reset())); };
  // Makes the step below abort, which is the way to reach the onAborting hook.
  callbacks.failing = {"onExecute"};

  ASSERT_EQ(machine.activate(), TransitionResult::Done);
  machine.step();

  // The first two refusals come from the onActivated hook, the third from the onAborting hook.
  EXPECT_EQ(inner, (std::vector<std::string>{"WrongState", "WrongState", "WrongState"}));
  EXPECT_EQ(callbacks.log, (std::vector<std::string>{"onActivated", "onExecute", "onAborting"}));
  EXPECT_EQ(machine.state(), LifecycleState::Error);
}

}  // namespace
