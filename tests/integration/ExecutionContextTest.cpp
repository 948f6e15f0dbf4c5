// SPDX-License-Identifier: Apache-2.0
// The periodic execution context with a real ORB: transitions, periods, rates, stopping, members.
#include "ChildProcess.h"
#include "OrbFixture.h"
#include "execution/PeriodicExecutionContext.h"
#include "RecordingComponent.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using RTC::detail::PeriodicExecutionContext;
using tolvan::test::makeComponent;
using tolvan::test::RecordingComponent;
using tolvan::test::waitUntil;

// A limit for waiting on conditions that normally hold much sooner. The waits that include time
// limits of blocked or remote calls use 60 s instead.
constexpr std::chrono::milliseconds Deadline = 10s;

// The _var releases its reference when it goes, so it gets a duplicate and the component keeps its
// own.
RTC::RTObject_var referenceOf(const RTC::RTObject_impl& comp) {
  return RTC::RTObject::_duplicate(comp.getObjRef());
}

RTC::ExecutionContextService_var ownedContext(RTC::RTObject_ptr comp) {
  RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
  // Tests built on this helper need exactly one owned context. Any other number is recorded as a
  // failure and answered with nil, as this function cannot end the calling test itself.
  if (owned->length() != 1) {
    ADD_FAILURE() << "expected one owned context, got " << owned->length();
    return RTC::ExecutionContextService::_nil();
  }
  return RTC::ExecutionContextService::_narrow(owned[0]);
}

// Records how often the remote ComponentAction operations were called, so a test can tell the
// remote path from the in-process one.
class RemoteCountingComponent : public RecordingComponent {
public:
  using RecordingComponent::RecordingComponent;
  RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t handle) override {
    // Counted before the base class runs the callback, so the number is already up to date when
    // activate_component returns to the test.
    ++remoteActivations;
    return RecordingComponent::on_activated(handle);
  }
  std::atomic<int> remoteActivations{0};
};

// A context made by the test, not owned by any component; in a POA of its own, so that the
// components of the root POA are driven through their remote operations.
class StandaloneContext {
public:
  // Servant_var takes over the reference that comes with new, so the servant lives until this
  // object and the POA have both let go of it.
  StandaloneContext(PortableServer::POA_ptr poa, double rate)
      : m_servant(new PeriodicExecutionContext(rate)) {
    EXPECT_TRUE(m_servant->activate(poa));
  }
  ~StandaloneContext() {
    // Stopping comes first, so that no callback is in progress when the context is closed and
    // leaves its POA. The result is ignored because a test may have stopped the context already,
    // which answers PRECONDITION_NOT_MET.
    m_servant->stop();
    m_servant->close();
    m_servant->deactivate();
  }
  // A copy would stop, close and deactivate the same servant a second time.
  StandaloneContext(const StandaloneContext&) = delete;
  StandaloneContext& operator=(const StandaloneContext&) = delete;

  PeriodicExecutionContext& servant() { return *m_servant; }
  RTC::ExecutionContextService_ptr ref() { return m_servant->getObjRef(); }

private:
  PortableServer::Servant_var<PeriodicExecutionContext> m_servant;
};

class ExecutionContextTest : public tolvan::test::OrbFixture {
protected:
  static PortableServer::POA_ptr otherPoa() {
    // Made once for the whole process, since creating a second POA of the same name under the root
    // POA raises an exception. Callers borrow the reference and must not release it.
    static PortableServer::POA_var poa = [] {
      CORBA::PolicyList policies;
      // Sharing the root POA's manager means that the new POA handles requests whenever the root
      // POA does. With a nil manager it would get one of its own, which starts out holding
      // requests.
      PortableServer::POAManager_var manager = rootPoa()->the_POAManager();
      return rootPoa()->create_POA("ExecutionContextTest", manager.in(), policies);
    }();
    return poa.in();
  }

  static PeriodicExecutionContext& servantOf(RTC::ExecutionContextService_ptr ec) {
    // Works just for contexts that are active in the root POA; a reference from otherPoa() would
    // raise WrongAdapter. The _var drops its count on return, so the result is valid only as long
    // as the context stays active.
    PortableServer::ServantBase_var servant = rootPoa()->reference_to_servant(ec);
    return dynamic_cast<PeriodicExecutionContext&>(*servant.in());
  }
};

TEST_F(ExecutionContextTest, ActivationReturnsAfterOnActivatedAndExecutionStopsWithDeactivation) {
  auto comp = makeComponent(RecordingComponent::profile("Ec0"));
  // Initializing gives the component its owned context and starts it, which is why onStartup is in
  // the log before any activation.
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  ASSERT_FALSE(CORBA::is_nil(ec));
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);

  // A second member shows that the thread goes on running periods after the deactivation.
  auto witness = makeComponent(RecordingComponent::profile("Witness0"));
  RTC::RTObject_var witnessRef = referenceOf(*witness);
  ASSERT_EQ(ec->add_component(witnessRef), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(witnessRef), RTC::RTC_OK);

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // Read without waiting: the callback has to be complete by the time activate_component returns.
  EXPECT_EQ(comp->count("onActivated"), 1);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);

  ASSERT_TRUE(waitUntil([&] { return comp->count("onStateUpdate") >= 5; }, Deadline));
  ASSERT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
  // Read at once as well. After deactivate_component returns, no further callback of this
  // component may be logged.
  EXPECT_EQ(comp->log().back(), "onDeactivated");
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);
  // Both counts are taken after the deactivation. Once the witness has run five more periods, for
  // example from 40 to 45, this component would have run some too if it were still active.
  const int executed = comp->count("onExecute");
  const int witnessed = witness->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return witness->count("onExecute") >= witnessed + 5; }, Deadline));
  EXPECT_EQ(comp->count("onExecute"), executed);

  // Every period ran onExecute, then onStateUpdate.
  const std::vector<std::string> log = comp->log();
  // The log must hold 3 entries, then 2 for each period, then 1: with 5 periods that is 14. This
  // also shows that the deactivation never fell between onExecute and onStateUpdate of one period.
  std::vector<std::string> expected = {"onInitialize", "onStartup", "onActivated"};
  for (int i = 0; i < executed; ++i) {
    expected.push_back("onExecute");
    expected.push_back("onStateUpdate");
  }
  expected.push_back("onDeactivated");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(comp->overlaps(), 0);
}

// A component whose own context runs one period per tick(), so that a test steps it exactly.
struct SteppedComponent {
  explicit SteppedComponent(const char* name) {
    coil::Properties prop = RecordingComponent::profile(name);
    // Has to be set before initialize(), which makes the owned context from these properties.
    prop.setProperty("exec_cxt.periodic.type", "ExtTrigExecutionContext");
    comp = makeComponent(prop);
    // A constructor cannot use the ASSERT macros, so a failure is recorded here and construction
    // goes on.
    EXPECT_EQ(comp->initialize(), RTC::RTC_OK);
    ref = referenceOf(*comp);
    // Only the narrowed interface has tick(); the service interface that ownedContext returns does
    // not.
    ec = OpenRTM::ExtTrigExecutionContextService::_narrow(ownedContext(ref));
    EXPECT_FALSE(CORBA::is_nil(ec));
  }
  void tick(int times) {
    for (int i = 0; i < times; ++i) {
      ec->tick();
    }
  }

  tolvan::test::ComponentPtr<RecordingComponent> comp;
  RTC::RTObject_var ref;
  OpenRTM::ExtTrigExecutionContextService_var ec;
};

TEST_F(ExecutionContextTest, FailingExecuteLeadsToErrorThenOnErrorAndResetBackToInactive) {
  SteppedComponent stepped("Ec1");
  RecordingComponent& comp = *stepped.comp;
  RTC::RTObject_ptr ref = stepped.ref;
  OpenRTM::ExtTrigExecutionContextService_ptr ec = stepped.ec;
  // The callbacks named here report an error when they run, but they are still logged.
  comp.setFailing({"onExecute"});

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // The first tick runs onExecute, whose failure skips onStateUpdate and brings onAborting. The
  // other three ticks find the component in ERROR and run onError once each.
  stepped.tick(4);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ERROR_STATE);
  EXPECT_EQ(comp.log(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onActivated", "onExecute",
                                      "onAborting", "onError", "onError", "onError"}));

  comp.setFailing({"onReset"});
  // A reset that fails leaves the component in ERROR, so it can be tried again, as happens below.
  EXPECT_EQ(ec->reset_component(ref), RTC::RTC_ERROR);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ERROR_STATE);

  comp.setFailing({});
  ASSERT_EQ(ec->reset_component(ref), RTC::RTC_OK);
  EXPECT_EQ(comp.log().back(), "onReset");
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);
  stepped.tick(1);  // INACTIVE: nothing runs

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  stepped.tick(2);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);
  const std::vector<std::string> log = comp.log();
  // The last seven entries are the failed and the successful onReset, one onActivated and two
  // periods of two callbacks. A callback run by the tick while INACTIVE would show between onReset
  // and onActivated.
  EXPECT_EQ(std::vector<std::string>(log.end() - 7, log.end()),
            (std::vector<std::string>{"onReset", "onReset", "onActivated", "onExecute",
                                      "onStateUpdate", "onExecute", "onStateUpdate"}));
}

// Each tick() runs exactly one period and returns after it; a tick that arrives while one runs
// waits for it; a stopped context ticks nothing. The kind shows in the profile, the rate is only
// reported.
TEST_F(ExecutionContextTest, ExternallyTriggeredContextRunsOnePeriodPerTick) {
  SteppedComponent stepped("Stepped0");
  RecordingComponent& comp = *stepped.comp;
  OpenRTM::ExtTrigExecutionContextService_ptr ec = stepped.ec;
  EXPECT_EQ(ec->get_kind(), RTC::PERIODIC);
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  const char* type = nullptr;
  // The loop-free check below reads entry 0, so the type has to be the first property of the
  // profile.
  ASSERT_GT(profile->properties.length(), 0u);
  EXPECT_STREQ(profile->properties[0].name.in(), "type");
  EXPECT_TRUE((profile->properties[0].value >>= type) &&
              std::string(type) == "ExtTrigExecutionContext");

  ASSERT_EQ(ec->activate_component(stepped.ref), RTC::RTC_OK);
  stepped.tick(3);
  EXPECT_EQ(comp.count("onExecute"), 3);
  EXPECT_EQ(comp.count("onStateUpdate"), 3);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  comp.setHook("onExecute", [&] {
    // The increment returns the old value, so only the first call blocks; the later one passes
    // straight through.
    if (entered++ == 0) {
      released.wait();
    }
  });
  std::future<void> first = std::async(std::launch::async, [&] { ec->tick(); });
  // The second tick may start only when the first is known to be inside onExecute; otherwise
  // either of them could be the one that blocks.
  ASSERT_TRUE(waitUntil([&] { return entered.load() == 1; }, Deadline));
  std::future<void> second = std::async(std::launch::async, [&] { ec->tick(); });
  // Neither tick may return while the callback is blocked: the second is waiting for its turn and
  // the first for its own period to end.
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(first.wait_for(Deadline), std::future_status::ready);
  ASSERT_EQ(second.wait_for(Deadline), std::future_status::ready);
  // Three periods from before and one for each of the two ticks, so the waiting tick was neither
  // dropped nor merged into the first.
  EXPECT_EQ(comp.count("onExecute"), 5);
  EXPECT_EQ(comp.overlaps(), 0);

  ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  // Calling tick() on a stopped context is no error; it returns and the count stays at 5.
  stepped.tick(2);
  EXPECT_EQ(comp.count("onExecute"), 5);
  EXPECT_EQ(comp.transitions().back(), "onShutdown");
}

TEST_F(ExecutionContextTest, RefusedRequestsAnswerTheStandardCodes) {
  auto comp = makeComponent(RecordingComponent::profile("Ec2"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  // This component is not initialized and has no context of its own. It serves as the non-member
  // first and as the second member later.
  auto stranger = makeComponent(RecordingComponent::profile("Stranger0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var strangerRef = referenceOf(*stranger);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  const auto nil = RTC::LightweightRTObject::_nil();

  struct Request {
    const char* name;
    std::function<RTC::ReturnCode_t()> call;
    RTC::ReturnCode_t expected;
  };
  // The rows run in this order against one context, and later ones build on earlier ones:
  // "activate while active" needs the successful "activate" before it, and "stop" comes near the
  // end. A rate of 1e-10 means a period of 1e10 seconds, or 1e19 nanoseconds, which is more than a
  // signed 64-bit count can hold (about 9.2e18).
  const std::vector<Request> requests = {
      {"deactivate while inactive", [&] { return ec->deactivate_component(ref); },
       RTC::PRECONDITION_NOT_MET},
      {"reset while inactive", [&] { return ec->reset_component(ref); }, RTC::PRECONDITION_NOT_MET},
      {"activate a non-member", [&] { return ec->activate_component(strangerRef); },
       RTC::BAD_PARAMETER},
      {"deactivate a non-member", [&] { return ec->deactivate_component(strangerRef); },
       RTC::BAD_PARAMETER},
      {"reset a non-member", [&] { return ec->reset_component(strangerRef); }, RTC::BAD_PARAMETER},
      {"remove a non-member", [&] { return ec->remove_component(strangerRef); },
       RTC::BAD_PARAMETER},
      {"activate nil", [&] { return ec->activate_component(nil); }, RTC::BAD_PARAMETER},
      {"add nil", [&] { return ec->add_component(nil); }, RTC::BAD_PARAMETER},
      {"add the owner", [&] { return ec->add_component(ref); }, RTC::PRECONDITION_NOT_MET},
      {"remove the owner", [&] { return ec->remove_component(ref); }, RTC::PRECONDITION_NOT_MET},
      {"start while running", [&] { return ec->start(); }, RTC::PRECONDITION_NOT_MET},
      {"rate zero", [&] { return ec->set_rate(0.0); }, RTC::BAD_PARAMETER},
      {"negative rate", [&] { return ec->set_rate(-10.0); }, RTC::BAD_PARAMETER},
      {"rate NaN", [&] { return ec->set_rate(std::numeric_limits<double>::quiet_NaN()); },
       RTC::BAD_PARAMETER},
      {"rate above the maximum", [&] { return ec->set_rate(2e6); }, RTC::BAD_PARAMETER},
      {"rate whose period does not fit", [&] { return ec->set_rate(1e-10); }, RTC::BAD_PARAMETER},
      {"rate infinite", [&] { return ec->set_rate(std::numeric_limits<double>::infinity()); },
       RTC::BAD_PARAMETER},
      {"activate", [&] { return ec->activate_component(ref); }, RTC::RTC_OK},
      {"activate while active", [&] { return ec->activate_component(ref); },
       RTC::PRECONDITION_NOT_MET},
      {"reset while active", [&] { return ec->reset_component(ref); }, RTC::PRECONDITION_NOT_MET},
      {"add a second member", [&] { return ec->add_component(strangerRef); }, RTC::RTC_OK},
      {"add it again", [&] { return ec->add_component(strangerRef); }, RTC::PRECONDITION_NOT_MET},
      {"activate the member", [&] { return ec->activate_component(strangerRef); }, RTC::RTC_OK},
      {"remove an active member", [&] { return ec->remove_component(strangerRef); },
       RTC::PRECONDITION_NOT_MET},
      {"stop", [&] { return ec->stop(); }, RTC::RTC_OK},
      {"stop while stopped", [&] { return ec->stop(); }, RTC::PRECONDITION_NOT_MET},
  };
  // The calls are made here and not while the table is built. A mismatch is reported by name and
  // the remaining rows still run.
  for (const Request& request : requests) {
    EXPECT_EQ(request.call(), request.expected) << request.name;
  }
  // None of the six refused rates may have changed the rate.
  EXPECT_EQ(ec->get_rate(), 1000.0);
  EXPECT_EQ(ec->get_kind(), RTC::PERIODIC);
  // The component is a temporary and is gone after this statement; only its reference is left.
  // Asking for the state of such a stranger is answered with CREATED_STATE, not with an error.
  RTC::RTObject_var unknown = referenceOf(*makeComponent(RecordingComponent::profile("Gone0")));
  EXPECT_EQ(ec->get_component_state(unknown), RTC::CREATED_STATE);
}

TEST_F(ExecutionContextTest, SetRateNotifiesEveryMemberAndShowsInTheProfile) {
  coil::Properties prop = RecordingComponent::profile("Ec3");
  prop.setProperty("exec_cxt.periodic.rate", "200");
  auto comp = makeComponent(prop);
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  auto member = makeComponent(RecordingComponent::profile("Member0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var memberRef = referenceOf(*member);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  // The rate given as text in the properties is in force as soon as the component is initialized.
  EXPECT_EQ(ec->get_rate(), 200.0);
  ASSERT_EQ(ec->add_component(memberRef), RTC::RTC_OK);

  ASSERT_EQ(ec->set_rate(250.0), RTC::RTC_OK);
  EXPECT_EQ(ec->get_rate(), 250.0);
  // Counted right after set_rate returns, so the owner and the member must both have been told by
  // then, and just once.
  EXPECT_EQ(comp->count("onRateChanged"), 1);
  EXPECT_EQ(member->count("onRateChanged"), 1);

  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->kind, RTC::PERIODIC);
  EXPECT_EQ(profile->rate, 250.0);
  ASSERT_FALSE(CORBA::is_nil(profile->owner));
  EXPECT_TRUE(profile->owner->_is_equivalent(ref));
  // The owner has a field of its own and is not repeated among the participants.
  ASSERT_EQ(profile->participants.length(), 1u);
  EXPECT_TRUE(profile->participants[0]->_is_equivalent(memberRef));
  ASSERT_GT(profile->properties.length(), 0u);
  std::string rate;
  for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
    const char* value = nullptr;
    // Extracting as text must work for every property, including those that hold a number.
    EXPECT_TRUE(profile->properties[i].value >>= value) << profile->properties[i].name.in();
    if (std::string(profile->properties[i].name.in()) == "rate" && value != nullptr) {
      rate = value;
    }
  }
  // The number is written in its short form, "250" and not "250.000000", and follows the change
  // instead of keeping the configured "200".
  EXPECT_EQ(rate, "250");

  // Periods go on at the new rate.
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= 3; }, Deadline));
}

TEST_F(ExecutionContextTest, StopAndStartNotifyAndRefuseRepeats) {
  auto comp = makeComponent(RecordingComponent::profile("Ec4"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  EXPECT_TRUE(ec->is_running());

  ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  EXPECT_FALSE(ec->is_running());
  EXPECT_EQ(ec->stop(), RTC::PRECONDITION_NOT_MET);
  ASSERT_EQ(ec->start(), RTC::RTC_OK);
  EXPECT_TRUE(ec->is_running());
  // Exactly two onStartup and one onShutdown: the refused second stop() must not have notified the
  // component again.
  EXPECT_EQ(comp->transitions(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onShutdown", "onStartup"}));

  // Being marked as running is not enough after a restart; executed periods show that the context
  // really works again.
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= 2; }, Deadline));
}

TEST_F(ExecutionContextTest, StopWaitsForTheCallbackInProgress) {
  auto comp = makeComponent(RecordingComponent::profile("Ec5"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> shutdownAfterExecute{false};
  // Set before initialize(), so no period can run without the hooks. The exchange lets only the
  // first onExecute block, and the flag finished is set when that call is about to return.
  comp->setHook("onExecute", [&] {
    if (!inside.exchange(true)) {
      released.wait();
      finished = true;
    }
  });
  // Records whether the blocked onExecute had ended by the time onShutdown ran. It stays false if
  // stop() did not wait for it.
  comp->setHook("onShutdown", [&] { shutdownAfterExecute = finished.load(); });
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }, Deadline));

  // Called from another thread because it has to wait for the blocked callback, which this thread
  // releases. The release may come before or after stop() begins to wait; the order of the
  // callbacks must be the same.
  std::future<RTC::ReturnCode_t> stopped =
      std::async(std::launch::async, [&] { return ec->stop(); });
  release.set_value();
  EXPECT_EQ(stopped.get(), RTC::RTC_OK);
  EXPECT_TRUE(shutdownAfterExecute.load());
  EXPECT_FALSE(ec->is_running());
  EXPECT_EQ(comp->overlaps(), 0);
}

// How a callback on the context's own thread stops it: stop() (cannot join itself), requestStop()
// (the thread shuts down on its own), or stop() then start() (the thread carries on).
struct StopFromCallbackCase {
  const char* name;
  std::function<void(RTC::ExecutionContextService_ptr, PeriodicExecutionContext&)> stopFromCallback;
  // True when the callback itself calls start(), so the test must not start the context again.
  bool restartsItself;
};

class StopFromCallback : public ExecutionContextTest,
                         public ::testing::WithParamInterface<StopFromCallbackCase> {};

TEST_P(StopFromCallback, LeavesAContextThatStartsAgain) {
  auto comp = makeComponent(RecordingComponent::profile("Ec6"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  // requestStop() is called on the servant, not through a reference, so the test needs the object
  // itself.
  PeriodicExecutionContext& servant = servantOf(ec);
  std::atomic<bool> once{false};
  comp->setHook("onExecute", [&] {
    // Only the first period stops the context. Without this the restarted context would stop again
    // in its next period.
    if (!once.exchange(true)) {
      GetParam().stopFromCallback(ec.in(), servant);
    }
  });
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // All three ways shut down once, on the context's own thread and some time after the callback
  // has asked for it, so the test has to wait.
  ASSERT_TRUE(waitUntil([&] { return comp->count("onShutdown") == 1; }, Deadline));

  if (!GetParam().restartsItself) {
    ASSERT_TRUE(waitUntil([&] { return !ec->is_running(); }, Deadline));
    // Retried because start() can be refused while the old thread is still on its way out. The
    // wait ends with the first success, so there is one restart only.
    ASSERT_TRUE(waitUntil([&] { return ec->start() == RTC::RTC_OK; }, Deadline));
  }
  const int executed = comp->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= executed + 3; }, Deadline));
  EXPECT_TRUE(ec->is_running());
  // No second onActivated appears although periods run again: the component stays active across
  // the stop and the start.
  EXPECT_EQ(comp->transitions(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onActivated", "onShutdown",
                                      "onStartup"}));
  EXPECT_EQ(comp->overlaps(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StopFromCallback,
    ::testing::Values(
        StopFromCallbackCase{"Stop",
                             [](RTC::ExecutionContextService_ptr ec, PeriodicExecutionContext&) {
                               // From inside a callback, stop() reports success while the thread
                               // that it stops is still running that very callback.
                               EXPECT_EQ(ec->stop(), RTC::RTC_OK);
                             },
                             false},
        StopFromCallbackCase{"RequestStop",
                             [](RTC::ExecutionContextService_ptr, PeriodicExecutionContext& ec) {
                               EXPECT_TRUE(ec.requestStop());
                             },
                             false},
        StopFromCallbackCase{"StopThenStart",
                             [](RTC::ExecutionContextService_ptr ec, PeriodicExecutionContext&) {
                               // Both calls succeed inside one callback. The start must not
                               // swallow the stop: onShutdown and onStartup are still both
                               // expected afterwards.
                               EXPECT_EQ(ec->stop(), RTC::RTC_OK);
                               EXPECT_EQ(ec->start(), RTC::RTC_OK);
                             },
                             true}),
    [](const ::testing::TestParamInfo<StopFromCallbackCase>& info) { return info.param.name; });

TEST_F(ExecutionContextTest, MembersJoinAndLeaveThroughAttachAndDetach) {
  auto comp = makeComponent(RecordingComponent::profile("Ec7"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  // Not initialized, so it has no context of its own and everything that it logs comes from the
  // context that it joins.
  auto member = makeComponent(RecordingComponent::profile("Member1"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var memberRef = referenceOf(*member);
  RTC::ExecutionContextService_var ec = ownedContext(ref);

  ASSERT_EQ(ec->add_component(memberRef), RTC::RTC_OK);
  // Joining must show on both sides: the member lists the context here, and the context reports a
  // state for the member below.
  RTC::ExecutionContextList_var joined = memberRef->get_participating_contexts();
  ASSERT_EQ(joined->length(), 1u);
  EXPECT_TRUE(joined[0]->_is_equivalent(ec));
  EXPECT_EQ(memberRef->get_context_handle(ec), 1000);
  EXPECT_TRUE(memberRef->is_alive(ec));
  EXPECT_EQ(ec->get_component_state(memberRef), RTC::INACTIVE_STATE);

  ASSERT_EQ(ec->activate_component(memberRef), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return member->count("onStateUpdate") >= 2; }, Deadline));
  // An active member cannot be removed, so it has to be deactivated first.
  ASSERT_EQ(ec->deactivate_component(memberRef), RTC::RTC_OK);
  ASSERT_EQ(ec->remove_component(memberRef), RTC::RTC_OK);
  RTC::ExecutionContextList_var left = memberRef->get_participating_contexts();
  EXPECT_EQ(left->length(), 0u);
  EXPECT_FALSE(memberRef->is_alive(ec));
  // After leaving, the member is a stranger again and gets the state that is reported for any
  // non-member.
  EXPECT_EQ(ec->get_component_state(memberRef), RTC::CREATED_STATE);
  // Joining and leaving a context that is already running brings neither onStartup nor onShutdown.
  EXPECT_EQ(member->transitions(), (std::vector<std::string>{"onActivated", "onDeactivated"}));
}

// Peers can add members; beyond the bound (64 with the owner) one is refused and not attached.
TEST_F(ExecutionContextTest, MembersAreBoundedAndARefusedOneIsLeftAsItWas) {
  auto comp = makeComponent(RecordingComponent::profile("Ec10"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::ExecutionContextService_var ec = ownedContext(referenceOf(*comp));
  // Keeps the members alive; the context would otherwise be left with references to components
  // that no longer exist.
  std::vector<tolvan::test::ComponentPtr<RecordingComponent>> members;
  // With the owner these 63 make 64, so the next one is the first that must be refused.
  for (int i = 0; i < 63; ++i) {
    members.push_back(makeComponent(RecordingComponent::profile("Bounded" + std::to_string(i))));
    ASSERT_EQ(ec->add_component(referenceOf(*members.back())), RTC::RTC_OK) << i;
  }
  auto extra = makeComponent(RecordingComponent::profile("Beyond0"));
  RTC::RTObject_var extraRef = referenceOf(*extra);
  EXPECT_EQ(ec->add_component(extraRef), RTC::BAD_PARAMETER);
  RTC::ExecutionContextList_var joined = extraRef->get_participating_contexts();
  // The refused component must not keep a link to a context that does not count it as a member.
  EXPECT_EQ(joined->length(), 0u);
  EXPECT_EQ(ec->get_component_state(extraRef), RTC::CREATED_STATE);
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->participants.length(), 63u);

  // A place that is given up can be taken.
  ASSERT_EQ(ec->remove_component(referenceOf(*members.front())), RTC::RTC_OK);
  EXPECT_EQ(ec->add_component(extraRef), RTC::RTC_OK);
}

TEST_F(ExecutionContextTest, ComponentOutsideTheContextsPoaIsDrivenThroughItsRemoteOperations) {
  StandaloneContext context(otherPoa(), 500.0);
  auto comp = makeComponent<RemoteCountingComponent>(RecordingComponent::profile("Remote0"));
  RTC::RTObject_var ref = referenceOf(*comp);

  // Added while the context is stopped, so the start that follows notifies this member with
  // onStartup.
  ASSERT_EQ(context.ref()->add_component(ref), RTC::RTC_OK);
  EXPECT_EQ(ref->get_context_handle(context.ref()), 1000);
  ASSERT_EQ(context.ref()->start(), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->activate_component(ref), RTC::RTC_OK);
  // Shows which way the call took: an activation made in-process would leave the counter at 0.
  EXPECT_EQ(comp->remoteActivations.load(), 1);
  EXPECT_EQ(context.ref()->get_component_state(ref), RTC::ACTIVE_STATE);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onStateUpdate") >= 3; }, Deadline));

  // An error from onStateUpdate leads to ERROR just as one from onExecute does.
  comp->setFailing({"onStateUpdate"});
  // Waiting for onError, which runs in the ERROR state, means that the change of state is complete
  // when it is checked next.
  ASSERT_TRUE(waitUntil([&] { return comp->count("onError") >= 1; }, Deadline));
  EXPECT_EQ(context.ref()->get_component_state(ref), RTC::ERROR_STATE);
  comp->setFailing({});
  ASSERT_EQ(context.ref()->reset_component(ref), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->stop(), RTC::RTC_OK);
  // The periodic callbacks onExecute, onStateUpdate and onError are not part of transitions(), so
  // the list is exact however many periods ran.
  EXPECT_EQ(comp->transitions(), (std::vector<std::string>{"onStartup", "onActivated", "onAborting",
                                                           "onReset", "onShutdown"}));
  ASSERT_EQ(context.ref()->remove_component(ref), RTC::RTC_OK);
  // The handle was 1000 while the component was a member; -1 is the answer for a context that it
  // does not belong to.
  EXPECT_EQ(ref->get_context_handle(context.ref()), -1);
}

TEST_F(ExecutionContextTest, OneComponentsCallbacksNeverRunOnTwoThreadsAtOnce) {
  auto comp = makeComponent(RecordingComponent::profile("Busy0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var owned = ownedContext(ref);
  // A second context drives the same component from its own thread, through the ORB.
  StandaloneContext other(otherPoa(), 1000.0);
  ASSERT_EQ(other.ref()->add_component(ref), RTC::RTC_OK);
  ASSERT_EQ(other.ref()->start(), RTC::RTC_OK);
  ASSERT_EQ(owned->activate_component(ref), RTC::RTC_OK);
  // The component is now active in both contexts at once; each keeps its own state for it.
  ASSERT_EQ(other.ref()->activate_component(ref), RTC::RTC_OK);

  constexpr int Rounds = 200;
  // Every request must succeed although the other threads keep the component busy: they wait for
  // their turn and are not refused.
  auto toggle = [&](RTC::ExecutionContextService_ptr ec) {
    for (int i = 0; i < Rounds; ++i) {
      EXPECT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
      EXPECT_EQ(ec->activate_component(ref), RTC::RTC_OK);
    }
  };
  std::thread first(toggle, owned.in());
  std::thread second(toggle, other.ref());
  RTC::DataFlowComponent_var dataFlow = RTC::DataFlowComponent::_narrow(ref);
  ASSERT_FALSE(CORBA::is_nil(dataFlow));
  // A third source of callbacks, called directly on the component without going through either
  // context.
  std::thread remote([&] {
    for (int i = 0; i < Rounds; ++i) {
      dataFlow->on_execute(0);
      dataFlow->on_rate_changed(0);
    }
  });
  first.join();
  second.join();
  remote.join();
  ASSERT_TRUE(waitUntil([&] { return comp->count("onStateUpdate") >= 2; }, Deadline));

  EXPECT_EQ(comp->overlaps(), 0);
  // Two activations before the threads start and 200 from each of the two toggling threads, 402 in
  // all. Fewer would mean that a request was answered with RTC_OK but its callback never ran.
  EXPECT_EQ(comp->count("onActivated"), 2 * Rounds + 2);
  ASSERT_EQ(other.ref()->deactivate_component(ref), RTC::RTC_OK);
  ASSERT_EQ(other.ref()->remove_component(ref), RTC::RTC_OK);
}

// A busy callback (blocked, as on a console that is no longer read) holds other threads' requests
// only for a bounded time: they answer RTC_ERROR and leave the component as it was.
TEST_F(ExecutionContextTest, RequestsFromOtherThreadsWaitForABusyCallbackOnlySoLong) {
  auto comp = makeComponent(RecordingComponent::profile("Blocked0"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  comp->setHook("onExecute", [&] {
    if (!inside.exchange(true)) {
      released.wait();
    }
  });
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  RTC::DataFlowComponent_var dataFlow = RTC::DataFlowComponent::_narrow(ref);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // The requests below prove something only if the callback is already blocked when they are made.
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }, Deadline));

  struct Request {
    const char* name;
    std::function<RTC::ReturnCode_t()> call;
  };
  const std::vector<Request> requests = {
      {"deactivate", [&] { return ec->deactivate_component(ref); }},
      {"exit", [&] { return ref->exit(); }},
      {"a remote callback", [&] { return dataFlow->on_rate_changed(0); }},
  };
  std::vector<std::future<RTC::ReturnCode_t>> answers;
  for (const Request& request : requests) {
    // Each request gets a thread of its own, so all three wait for the same blocked callback at
    // the same time.
    answers.push_back(std::async(std::launch::async, request.call));
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The limit is well above the time that a request is expected to wait, so reaching it means
    // that the request has no bound at all.
    ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready) << requests[i].name;
    EXPECT_EQ(answers[i].get(), RTC::RTC_ERROR) << requests[i].name;
  }
  // The state can be read while the callback is still blocked, so this query does not wait for it.
  // The refused requests changed nothing and the remote callback did not run late.
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);
  EXPECT_EQ(comp->count("onRateChanged"), 0);

  release.set_value();
  // The same requests succeed once the callback has returned, so an earlier refusal leaves no
  // lasting mark on the component.
  ASSERT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
  EXPECT_EQ(ref->exit(), RTC::RTC_OK);
}

// A member in another process whose calls keep failing, because it never returns from
// on_execute or because its process is gone, is removed while the context's other members go on,
// and the context still stops.
struct FailingMemberCase {
  const char* name;
  // Passed to the peer as its only argument: "hang" never returns from onExecute, while "answer"
  // works until the process is killed.
  const char* peerMode;
  bool killed;
};

class FailingRemoteMember : public ExecutionContextTest,
                            public ::testing::WithParamInterface<FailingMemberCase> {};

TEST_P(FailingRemoteMember, IsRemovedWhileTheOthersRunAndTheContextStillStops) {
  auto comp = makeComponent(RecordingComponent::profile("Host0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);

  // Declared before the peer, so the directory is removed only after the child process that uses
  // it has been dealt with.
  tolvan::test::TempDir dir("ec-peer");
  tolvan::test::ChildOptions options;
  // The peer serves until its standard input ends, so the test has to hold the other end of a pipe
  // open.
  options.pipeStdin = true;
  tolvan::test::ChildProcess peer({TOLVAN_CONTEXT_MEMBER_PEER, GetParam().peerMode}, dir.path(),
                                  options);
  // The reference may arrive in pieces; only the newline says that it is complete. The text up to
  // that newline is what gets turned into an object below.
  ASSERT_TRUE(
      waitUntil([&] { return peer.stdoutText().find('\n') != std::string::npos; }, Deadline));
  const std::string output = peer.stdoutText();
  CORBA::Object_var obj = orb()->string_to_object(output.substr(0, output.find('\n')).c_str());
  RTC::LightweightRTObject_var member = RTC::LightweightRTObject::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(member));

  // The peer must still work at this point. Even with "hang" it answers these calls, since only
  // onExecute blocks.
  ASSERT_EQ(ec->add_component(member), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(member), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // Killed after the activation, so the context meets a member whose calls used to work and now
  // fail.
  if (GetParam().killed) {
    ASSERT_TRUE(peer.stop(SIGKILL, Deadline).has_value());
  }

  // CREATED_STATE is the answer for a non-member, so it marks the removal. The wait is long
  // because the context has to see calls fail, and each one to a hanging peer takes its time.
  ASSERT_TRUE(
      waitUntil([&] { return ec->get_component_state(member) == RTC::CREATED_STATE; }, 60s));
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->participants.length(), 0u);
  // The host component has to go on after the removal; three more periods show that the context's
  // thread is not stuck in a call to the peer.
  const int executed = comp->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= executed + 3; }, Deadline));

  // Run in another thread so that the wait for it can have a limit; a call left over from the lost
  // member could otherwise hold it up.
  std::future<RTC::ReturnCode_t> stopped =
      std::async(std::launch::async, [&] { return ec->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), RTC::RTC_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailingRemoteMember,
    ::testing::Values(FailingMemberCase{"NeverReturnsFromOnExecute", "hang", false},
                      FailingMemberCase{"ProcessKilled", "answer", true}),
    [](const ::testing::TestParamInfo<FailingMemberCase>& info) { return info.param.name; });

}  // namespace
