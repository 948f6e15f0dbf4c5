// SPDX-License-Identifier: Apache-2.0
// The execution contexts with a real ORB: the contract every kind of the factory keeps
// (transitions, periods, rates, stopping, members in this process and in others), then what is
// one kind's own.
#include "ChildProcess.h"
#include "DataPortFixture.h"
#include "OrbFixture.h"
#include "execution/ExecutionContextFactory.h"
#include "RecordingComponent.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <ComponentReference.h>
#include <rtm/idl/OpenRTMSkel.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace RTC::detail {
// Parameterised tests name the kind, not its bytes.
void PrintTo(const ExecutionContextKind& kind, std::ostream* out) {
  *out << kind.name;
}
}  // namespace RTC::detail

namespace {

using namespace std::chrono_literals;
using RTC::detail::ExecutionContextBase;
using RTC::detail::ExecutionContextKind;
using RTC::detail::executionContextKinds;
using tolvan::test::makeComponent;
using tolvan::test::RecordingComponent;
using tolvan::test::waitUntil;

// Upper bound given to waitUntil for facts inside this process, not a delay: a wait ends as soon
// as its condition holds. It is far above what the conditions need at the usual 1000 Hz, so that a
// loaded machine does not fail a test.
constexpr std::chrono::milliseconds Deadline = 10s;
// For facts that wait on a peer process, slower to start and answer on a loaded machine.
constexpr std::chrono::milliseconds PeerDeadline = 60s;

using tolvan::test::referenceOf;

// Gives the context a component made for itself at initialize(), so call it after that. The tests
// here configure one such context; with none or several it records a failure and returns nil. That
// failure is not fatal: the test goes on, and a nil result reaches the caller.
RTC::ExecutionContextService_var ownedContext(RTC::RTObject_ptr comp) {
  RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
  if (owned->length() != 1) {
    ADD_FAILURE() << "expected one owned context, got " << owned->length();
    return RTC::ExecutionContextService::_nil();
  }
  // _narrow returns a reference of its own, so the result stays valid when the list is released on
  // return.
  return RTC::ExecutionContextService::_narrow(owned[0]);
}

// Plays the outside for a kind whose periods come from tick(): ticks the context every
// millisecond on a thread of its own for as long as it lives, so that the contract's tests see
// periods from every kind alike. For a kind that runs its own periods it does nothing.
class Ticker {
public:
  // The narrowing decides whether there is work: it gives nil for a context without tick(), and
  // then no thread starts. The thread uses this object through its this pointer and starts in the
  // constructor body, when the flag and the reference are already initialised.
  explicit Ticker(RTC::ExecutionContextService_ptr ec)
      : m_trigger(OpenRTM::ExtTrigExecutionContextService::_narrow(ec)) {
    if (!CORBA::is_nil(m_trigger)) {
      m_thread = std::thread([this] {
        // The flag is looked at once per round, so a stop takes effect after the tick under way
        // and the sleep behind it.
        while (!m_stop.load()) {
          try {
            // tick() returns after the period it ran, so the distance between periods is the
            // length of the callbacks plus at least 1 ms. A rate set on the context does not pace
            // these ticks, which is why the contract's tests wait for counts of callbacks and not
            // for times.
            m_trigger->tick();
          } catch (const CORBA::Exception&) {
            // An exception that left the thread's function would end the whole test program, so it
            // ends only the ticking.
            return;  // the context has gone
          }
          std::this_thread::sleep_for(1ms);
        }
      });
    }
  }
  // Sets the flag first, then joins; the other way round the join would never return. It also
  // waits for a tick in progress, so a test that blocks a callback has to release it before its
  // Ticker goes out of scope. Tests declare the Ticker after the component, so that the ticking
  // ends before the component is destroyed.
  ~Ticker() {
    m_stop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  // The running thread holds the address of this object, so a copy would not be what it ticks for.
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

private:
  OpenRTM::ExtTrigExecutionContextService_var m_trigger;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Records how often the remote ComponentAction operations were called, so a test can tell the
// remote path from the in-process one.
class RemoteCountingComponent : public RecordingComponent {
public:
  using RecordingComponent::RecordingComponent;
  // Counts the call before passing it on, so an activation is counted whatever the base class
  // answers. A context that calls the component in process does not come through here, and the
  // count then stays 0.
  RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t handle) override {
    ++remoteActivations;
    return RecordingComponent::on_activated(handle);
  }
  // Atomic because an ORB thread may count while the test's thread reads.
  std::atomic<int> remoteActivations{0};
};

// A context made by the test, not owned by any component; in a POA of its own, so that the
// components of the root POA are driven through their remote operations.
class StandaloneContext {
public:
  // The context is created stopped: tests add their members and then call start() themselves. The
  // activation is checked with EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  StandaloneContext(const std::string& kind, PortableServer::POA_ptr poa, double rate)
      : m_servant(RTC::detail::createExecutionContext(kind, {rate, false})) {
    EXPECT_TRUE(m_servant->activate(poa));
  }
  // Ends the periods first and takes the object out of its POA last, so that no callback is under
  // way while the context is being taken down. The result of stop() is ignored: a test may have
  // stopped the context already, and then it answers PRECONDITION_NOT_MET.
  ~StandaloneContext() {
    m_servant->stop();
    m_servant->close();
    m_servant->deactivate();
  }
  StandaloneContext(const StandaloneContext&) = delete;
  StandaloneContext& operator=(const StandaloneContext&) = delete;

  // Callers use the reference directly and do not release it; whoever wants to keep it beyond this
  // object needs a duplicate.
  RTC::ExecutionContextService_ptr ref() { return m_servant->getObjRef(); }

private:
  // Holds a count on the servant until the destructor's body has run, so the servant still exists
  // while it is stopped, closed and deactivated.
  PortableServer::Servant_var<ExecutionContextBase> m_servant;
};

// A component in a process of its own (ContextMemberPeer in mode), with its reference.
struct MemberPeer {
  // Starts the peer and takes the first line of its output as the reference of its component.
  // Waiting for the newline matters: before it, the text could be a reference cut off in the
  // middle. The checks here cannot leave the constructor's caller, so a test looks at HasFailure()
  // before it uses ref.
  MemberPeer(CORBA::ORB_ptr orb, const char* mode)
      : dir("ec-peer"), process({TOLVAN_CONTEXT_MEMBER_PEER, mode}, dir.path(), options()) {
    EXPECT_TRUE(waitUntil(
        [&] { return process.stdoutText().find('\n') != std::string::npos; }, PeerDeadline));
    // The peer may have printed more by now, so only the text up to the first newline is turned
    // into a reference.
    const std::string output = process.stdoutText();
    CORBA::Object_var obj = orb->string_to_object(output.substr(0, output.find('\n')).c_str());
    ref = RTC::LightweightRTObject::_narrow(obj);
    EXPECT_FALSE(CORBA::is_nil(ref));
  }
  static tolvan::test::ChildOptions options() {
    tolvan::test::ChildOptions options;
    options.pipeStdin = true;
    return options;
  }
  // How often its standard output holds line.
  int lines(const std::string& line) const {
    // One copy of the output serves the whole search; the peer goes on writing meanwhile, and
    // positions found in one text would not belong to another.
    const std::string out = process.stdoutText();
    int count = 0;
    for (std::size_t at = out.find(line + "\n"); at != std::string::npos;
         at = out.find(line + "\n", at + 1)) {
      // Counts a hit only where a line begins, and the newline in the search text makes sure it
      // also ends there. In "executing\nexecuted\n" the text "executed" is found at 10, after a
      // newline, and counts; in "not executed\n" it is found at 4, after a space, and does not.
      // The test for position 0 comes first because there is no character before it.
      count += at == 0 || out[at - 1] == '\n';
    }
    return count;
  }

  // Declared before the process, which is started in this directory: members are destroyed in
  // reverse order, so the directory outlasts the process.
  tolvan::test::TempDir dir;
  tolvan::test::ChildProcess process;
  RTC::LightweightRTObject_var ref;
};

class ExecutionContextTest : public tolvan::test::OrbFixture {
protected:
  // A second POA for contexts that must not find the test's components in their own. It is made
  // once and kept in a static, because creating a child POA under a name already taken raises an
  // exception. It shares the root POA's manager, so requests to both are let through together. The
  // caller gets a borrowed pointer.
  static PortableServer::POA_ptr otherPoa() {
    static PortableServer::POA_var poa = [] {
      CORBA::PolicyList policies;
      PortableServer::POAManager_var manager = rootPoa()->the_POAManager();
      return rootPoa()->create_POA("ExecutionContextTest", manager.in(), policies);
    }();
    return poa.in();
  }
};

// ---- The contract: every test below runs once for every kind in the factory's table.

class ContextContract : public ExecutionContextTest,
                        public ::testing::WithParamInterface<ExecutionContextKind> {
protected:
  // The profile of a test component whose own context is of the kind under test.
  static coil::Properties profile(const std::string& instance) {
    // Starts from the common profile and changes only the context's type. Components that merely
    // join as members are made from the common profile, since their own context plays no part.
    coil::Properties prop = RecordingComponent::profile(instance);
    prop.setProperty("exec_cxt.periodic.type", GetParam().name);
    return prop;
  }
};

// The kind's name becomes part of the test's name, where gtest accepts only letters, digits and
// underscores, so a kind in the table needs a name of that form.
std::string kindName(const ::testing::TestParamInfo<ExecutionContextKind>& info) {
  return info.param.name;
}

// The parameters come from the factory's table, so a kind added there runs through the whole
// contract without a change here.
INSTANTIATE_TEST_SUITE_P(Kinds, ContextContract, ::testing::ValuesIn(executionContextKinds()),
                         kindName);

TEST_P(ContextContract, ReportsTheKindItsFactoryEntryDeclares) {
  auto comp = makeComponent(profile("Kind0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::ExecutionContextService_var ec = ownedContext(referenceOf(*comp));
  ASSERT_FALSE(CORBA::is_nil(ec));
  EXPECT_EQ(ec->get_kind(), GetParam().kind);
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->kind, GetParam().kind);
  const char* type = nullptr;
  // Fatal, because the lines below index the first property and an empty sequence has none. The
  // name "type" is expected in that first place, not just somewhere in the list.
  ASSERT_GT(profile->properties.length(), 0u);
  EXPECT_STREQ(profile->properties[0].name.in(), "type");
  // Extraction gives a pointer into the Any, valid while the profile lives. If it fails, the
  // pointer stays null, and the next line guards against making a std::string from it.
  EXPECT_TRUE(profile->properties[0].value >>= type);
  EXPECT_EQ(std::string(type != nullptr ? type : ""), GetParam().name);
}

TEST_P(ContextContract, ActivationReturnsAfterOnActivatedAndExecutionStopsWithDeactivation) {
  auto comp = makeComponent(profile("Ec0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  ASSERT_FALSE(CORBA::is_nil(ec));
  Ticker ticker(ec);
  // initialize() has attached the component and started the context, but activation is a request
  // of its own.
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);

  // A second member shows that periods go on after the deactivation.
  auto witness = makeComponent(RecordingComponent::profile("Witness0"));
  RTC::RTObject_var witnessRef = referenceOf(*witness);
  ASSERT_EQ(ec->add_component(witnessRef), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(witnessRef), RTC::RTC_OK);

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // Checked straight after the call, without a wait: activate_component() may return only when
  // onActivated has run and the state has changed.
  EXPECT_EQ(comp->count("onActivated"), 1);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);

  // Waiting for onStateUpdate, the second half of a period, makes sure that at least five whole
  // periods lie in the log before the deactivation.
  ASSERT_TRUE(waitUntil([&] { return comp->count("onStateUpdate") >= 5; }, Deadline));
  ASSERT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
  EXPECT_EQ(comp->log().back(), "onDeactivated");
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);
  // Read after deactivate_component() has returned, so the number is final if the contract holds.
  // The witness then runs five more periods in the same context; a component still being driven
  // would have counted further in that time.
  const int executed = comp->count("onExecute");
  const int witnessed = witness->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return witness->count("onExecute") >= witnessed + 5; }, Deadline));
  EXPECT_EQ(comp->count("onExecute"), executed);

  // Every period ran onExecute, then onStateUpdate.
  const std::vector<std::string> log = comp->log();
  std::vector<std::string> expected = {"onInitialize", "onStartup", "onActivated"};
  for (int i = 0; i < executed; ++i) {
    expected.push_back("onExecute");
    expected.push_back("onStateUpdate");
  }
  expected.push_back("onDeactivated");
  // Compares the complete log, not only counts. With executed = 5 it must have 3 + 2 * 5 + 1 = 14
  // entries, so a deactivation that fell between onExecute and onStateUpdate, or a callback after
  // onDeactivated, would show.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(comp->overlaps(), 0);
}

TEST_P(ContextContract, FailingExecuteLeadsToErrorThenOnErrorAndResetBackToInactive) {
  auto comp = makeComponent(profile("Ec1"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  // Set before the activation, so that the very first period fails and the beginning of the log is
  // the same in every run.
  comp->setFailing({"onExecute"});

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onError") >= 3; }, Deadline));
  EXPECT_EQ(ec->get_component_state(ref), RTC::ERROR_STATE);
  // With three onError calls the log holds at least 3 + 1 + 1 + 3 = 8 entries, so the range of
  // eight below stays within it. The failed period has no onStateUpdate: it goes from onExecute to
  // onAborting, and the periods after it call onError.
  const std::vector<std::string> failed = comp->log();
  EXPECT_EQ(std::vector<std::string>(failed.begin(), failed.begin() + 8),
            (std::vector<std::string>{"onInitialize", "onStartup", "onActivated", "onExecute",
                                      "onAborting", "onError", "onError", "onError"}));

  comp->setFailing({"onReset"});
  // A failing onReset makes the request answer RTC_ERROR and leaves the component in the error
  // state, from which the reset can be tried again.
  EXPECT_EQ(ec->reset_component(ref), RTC::RTC_ERROR);
  EXPECT_EQ(ec->get_component_state(ref), RTC::ERROR_STATE);

  comp->setFailing({});
  ASSERT_EQ(ec->reset_component(ref), RTC::RTC_OK);
  EXPECT_EQ(comp->log().back(), "onReset");
  EXPECT_EQ(ec->get_component_state(ref), RTC::INACTIVE_STATE);

  // The component is inactive here and gets no periodic callbacks, so the log stands still and
  // this is the index of the next entry. The wait for five more entries keeps the range compared
  // below within the log.
  const std::size_t reset = comp->log().size();
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->log().size() >= reset + 5; }, Deadline));
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);
  const std::vector<std::string> log = comp->log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + reset, log.begin() + reset + 5),
            (std::vector<std::string>{"onActivated", "onExecute", "onStateUpdate", "onExecute",
                                      "onStateUpdate"}));
}

// No Ticker runs here: state changes and refusals must be answered without a period, also by a
// kind that waits for tick().
TEST_P(ContextContract, RefusedRequestsAnswerTheStandardCodes) {
  auto comp = makeComponent(profile("Ec2"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  auto stranger = makeComponent(RecordingComponent::profile("Stranger0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var strangerRef = referenceOf(*stranger);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  const auto nil = RTC::LightweightRTObject::_nil();

  // The calls are stored and made later, one after the other, by the loop below the table;
  // building the table requests nothing.
  struct Request {
    const char* name;
    std::function<RTC::ReturnCode_t()> call;
    RTC::ReturnCode_t expected;
  };
  // The order of the rows matters, as each one finds the state the rows before it left: refusals
  // for an inactive component come before "activate", those for an active one after it, and "stop"
  // comes last. Of the rates, 1e-10 Hz means a period of 1e10 s, or 1e19 ns, more than a signed
  // 64-bit count of nanoseconds holds (about 9.2e18).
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
  for (const Request& request : requests) {
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one it
    // was.
    EXPECT_EQ(request.call(), request.expected) << request.name;
  }
  // No rate was configured, so this is the initial one, and it shows that the refused set_rate()
  // calls changed nothing.
  EXPECT_EQ(ec->get_rate(), 1000.0);
  // The component is a temporary, destroyed at the end of this statement, while its reference
  // remains. Asking for the state of something that is no member answers CREATED_STATE and raises
  // no exception.
  RTC::RTObject_var unknown = referenceOf(*makeComponent(RecordingComponent::profile("Gone0")));
  EXPECT_EQ(ec->get_component_state(unknown), RTC::CREATED_STATE);
}

TEST_P(ContextContract, SetRateNotifiesEveryMemberAndShowsInTheProfile) {
  coil::Properties prop = profile("Ec3");
  prop.setProperty("exec_cxt.periodic.rate", "200");
  auto comp = makeComponent(prop);
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  auto member = makeComponent(RecordingComponent::profile("Member0"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var memberRef = referenceOf(*member);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  EXPECT_EQ(ec->get_rate(), 200.0);
  ASSERT_EQ(ec->add_component(memberRef), RTC::RTC_OK);

  // Both components are still inactive: a change of rate is told to members in that state too. The
  // counts are checked right after the call, so the notifications must be over when it returns.
  ASSERT_EQ(ec->set_rate(250.0), RTC::RTC_OK);
  EXPECT_EQ(ec->get_rate(), 250.0);
  EXPECT_EQ(comp->count("onRateChanged"), 1);
  EXPECT_EQ(member->count("onRateChanged"), 1);

  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->rate, 250.0);
  ASSERT_FALSE(CORBA::is_nil(profile->owner));
  EXPECT_TRUE(profile->owner->_is_equivalent(ref));
  // The owner has a field of its own and is not among the participants, so one added member gives
  // a length of 1.
  ASSERT_EQ(profile->participants.length(), 1u);
  EXPECT_TRUE(profile->participants[0]->_is_equivalent(memberRef));
  // Looks the rate up by name, since its place in the list is not part of the contract, and checks
  // on the way that each property holds a string. The text must be "250", without trailing
  // decimals.
  std::string rate;
  for (CORBA::ULong i = 0; i < profile->properties.length(); ++i) {
    const char* value = nullptr;
    EXPECT_TRUE(profile->properties[i].value >>= value) << profile->properties[i].name.in();
    if (std::string(profile->properties[i].name.in()) == "rate" && value != nullptr) {
      rate = value;
    }
  }
  EXPECT_EQ(rate, "250");

  // Periods go on at the new rate.
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= 3; }, Deadline));
}

TEST_P(ContextContract, StopAndStartNotifyAndRefuseRepeats) {
  auto comp = makeComponent(profile("Ec4"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  EXPECT_TRUE(ec->is_running());

  ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  EXPECT_FALSE(ec->is_running());
  EXPECT_EQ(ec->stop(), RTC::PRECONDITION_NOT_MET);
  ASSERT_EQ(ec->start(), RTC::RTC_OK);
  EXPECT_TRUE(ec->is_running());
  // The refused second stop() leaves no trace: there is one onShutdown, between two onStartup.
  EXPECT_EQ(comp->transitions(),
            (std::vector<std::string>{"onInitialize", "onStartup", "onShutdown", "onStartup"}));

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= 2; }, Deadline));
}

TEST_P(ContextContract, StopWaitsForTheCallbackInProgress) {
  auto comp = makeComponent(profile("Ec5"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> shutdownAfterExecute{false};
  // Blocks the first onExecute only: exchange() returns the old value, false once and true from
  // then on, so later periods pass. finished is set after the wait, as the last thing the blocked
  // call does.
  comp->setHook("onExecute", [&] {
    if (!inside.exchange(true)) {
      released.wait();
      finished = true;
    }
  });
  // Notes whether the blocked callback had ended when onShutdown ran, which tells the order of the
  // two without comparing times.
  comp->setHook("onShutdown", [&] { shutdownAfterExecute = finished.load(); });
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }, Deadline));

  // On a thread of its own, because stop() is expected to block and the test's thread is needed to
  // release the callback. After 200 ms it must still be waiting.
  std::future<RTC::ReturnCode_t> stopped =
      std::async(std::launch::async, [&] { return ec->stop(); });
  EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
  // Has to come before get(): stop() waits for the callback and the callback for this promise.
  release.set_value();
  EXPECT_EQ(stopped.get(), RTC::RTC_OK);
  EXPECT_TRUE(shutdownAfterExecute.load());
  EXPECT_FALSE(ec->is_running());
  EXPECT_EQ(comp->overlaps(), 0);
}

// A callback inside a period stops its own context: stop() (which cannot wait for the period it
// is called from), or stop() then start() (the periods carry on).
TEST_P(ContextContract, StopFromACallbackLeavesAContextThatStartsAgain) {
  for (const bool restartsItself : {false, true}) {
    SCOPED_TRACE(restartsItself ? "stop then start" : "stop");
    auto comp = makeComponent(profile("Ec6"));
    ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
    RTC::RTObject_var ref = referenceOf(*comp);
    RTC::ExecutionContextService_var ec = ownedContext(ref);
    Ticker ticker(ec);
    std::atomic<bool> once{false};
    // Stops only in the first period. Without the flag, the periods after the restart would stop
    // the context again and the wait for further periods would fail.
    comp->setHook("onExecute", [&] {
      if (!once.exchange(true)) {
        EXPECT_EQ(ec->stop(), RTC::RTC_OK);
        if (restartsItself) {
          EXPECT_EQ(ec->start(), RTC::RTC_OK);
        }
      }
    });
    ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
    // stop() returned inside the callback, before the period had ended, so onShutdown may come
    // later and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return comp->count("onShutdown") == 1; }, Deadline));

    if (!restartsItself) {
      ASSERT_TRUE(waitUntil([&] { return !ec->is_running(); }, Deadline));
      // start() can be refused while the period that asked for the stop is still finishing, so it
      // is repeated until accepted. The first RTC_OK ends the loop, so only one onStartup is added
      // to the transitions.
      ASSERT_TRUE(waitUntil([&] { return ec->start() == RTC::RTC_OK; }, Deadline));
    }
    const int executed = comp->count("onExecute");
    ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= executed + 3; }, Deadline));
    EXPECT_TRUE(ec->is_running());
    // transitions() leaves out the periodic callbacks, so the list does not depend on how many
    // periods ran. It has one onActivated only: the component stays active across the stop and
    // goes on after the start.
    EXPECT_EQ(comp->transitions(),
              (std::vector<std::string>{"onInitialize", "onStartup", "onActivated", "onShutdown",
                                        "onStartup"}));
    EXPECT_EQ(comp->overlaps(), 0);
  }
}

TEST_P(ContextContract, MembersJoinAndLeaveThroughAttachAndDetach) {
  auto comp = makeComponent(profile("Ec7"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  auto member = makeComponent(RecordingComponent::profile("Member1"));
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::RTObject_var memberRef = referenceOf(*member);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);

  ASSERT_EQ(ec->add_component(memberRef), RTC::RTC_OK);
  RTC::ExecutionContextList_var joined = memberRef->get_participating_contexts();
  ASSERT_EQ(joined->length(), 1u);
  EXPECT_TRUE(joined[0]->_is_equivalent(ec));
  // 1000 is the handle a component gives the first context it joins as a participant; a context it
  // does not belong to gets -1.
  EXPECT_EQ(memberRef->get_context_handle(ec), 1000);
  EXPECT_TRUE(memberRef->is_alive(ec));
  EXPECT_EQ(ec->get_component_state(memberRef), RTC::INACTIVE_STATE);

  ASSERT_EQ(ec->activate_component(memberRef), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return member->count("onStateUpdate") >= 2; }, Deadline));
  // Deactivation has to come first, because removing an active member is refused.
  ASSERT_EQ(ec->deactivate_component(memberRef), RTC::RTC_OK);
  ASSERT_EQ(ec->remove_component(memberRef), RTC::RTC_OK);
  RTC::ExecutionContextList_var left = memberRef->get_participating_contexts();
  EXPECT_EQ(left->length(), 0u);
  EXPECT_FALSE(memberRef->is_alive(ec));
  EXPECT_EQ(ec->get_component_state(memberRef), RTC::CREATED_STATE);
  // No onInitialize, as the test never initialises this component, and no onStartup, as the
  // context was already running when it joined.
  EXPECT_EQ(member->transitions(), (std::vector<std::string>{"onActivated", "onDeactivated"}));
}

// Peers can add members; beyond the bound (64 with the owner) one is refused and not attached.
TEST_P(ContextContract, MembersAreBoundedAndARefusedOneIsLeftAsItWas) {
  auto comp = makeComponent(profile("Ec10"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::ExecutionContextService_var ec = ownedContext(referenceOf(*comp));
  std::vector<tolvan::test::ComponentPtr<RecordingComponent>> members;
  // 63 members and the owner make 64, the bound. The vector keeps the components alive, so that
  // each of them still holds its place when the next one asks.
  for (int i = 0; i < 63; ++i) {
    members.push_back(makeComponent(RecordingComponent::profile("Bounded" + std::to_string(i))));
    ASSERT_EQ(ec->add_component(referenceOf(*members.back())), RTC::RTC_OK) << i;
  }
  auto extra = makeComponent(RecordingComponent::profile("Beyond0"));
  RTC::RTObject_var extraRef = referenceOf(*extra);
  // The code differs from the PRECONDITION_NOT_MET that answers a component already added. The
  // checks after it look at both sides: the component knows of no context, and the context lists
  // no further participant.
  EXPECT_EQ(ec->add_component(extraRef), RTC::BAD_PARAMETER);
  RTC::ExecutionContextList_var joined = extraRef->get_participating_contexts();
  EXPECT_EQ(joined->length(), 0u);
  EXPECT_EQ(ec->get_component_state(extraRef), RTC::CREATED_STATE);
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->participants.length(), 63u);

  // A place that is given up can be taken.
  ASSERT_EQ(ec->remove_component(referenceOf(*members.front())), RTC::RTC_OK);
  // The first member was never activated, so its removal was not refused. That leaves 62 members,
  // and the extra one brings them back to 63.
  EXPECT_EQ(ec->add_component(extraRef), RTC::RTC_OK);
}

TEST_P(ContextContract, ComponentOutsideTheContextsPoaIsDrivenThroughItsRemoteOperations) {
  StandaloneContext context(GetParam().name, otherPoa(), 500.0);
  // Ticking may begin before start(): a stopped context runs no period for a tick.
  Ticker ticker(context.ref());
  auto comp = makeComponent<RemoteCountingComponent>(RecordingComponent::profile("Remote0"));
  RTC::RTObject_var ref = referenceOf(*comp);

  // Added before start(), so the member gets the onStartup that heads the list of transitions
  // further down.
  ASSERT_EQ(context.ref()->add_component(ref), RTC::RTC_OK);
  EXPECT_EQ(ref->get_context_handle(context.ref()), 1000);
  ASSERT_EQ(context.ref()->start(), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->activate_component(ref), RTC::RTC_OK);
  // This is what proves the path: a call made in process would reach onActivated as well, but
  // would leave this count at 0.
  EXPECT_EQ(comp->remoteActivations.load(), 1);
  EXPECT_EQ(context.ref()->get_component_state(ref), RTC::ACTIVE_STATE);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onStateUpdate") >= 3; }, Deadline));

  // Fails the second half of a period, where the other error test fails the first. The failure has
  // to travel back as the result of a remote operation and lead to the same error state.
  comp->setFailing({"onStateUpdate"});
  ASSERT_TRUE(waitUntil([&] { return comp->count("onError") >= 1; }, Deadline));
  EXPECT_EQ(context.ref()->get_component_state(ref), RTC::ERROR_STATE);
  // Lifted before the reset, so that the component is inactive and no longer failing when the
  // context is stopped.
  comp->setFailing({});
  ASSERT_EQ(context.ref()->reset_component(ref), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->stop(), RTC::RTC_OK);
  EXPECT_EQ(comp->transitions(), (std::vector<std::string>{"onStartup", "onActivated", "onAborting",
                                                           "onReset", "onShutdown"}));
  ASSERT_EQ(context.ref()->remove_component(ref), RTC::RTC_OK);
  EXPECT_EQ(ref->get_context_handle(context.ref()), -1);
}

// A member driven through its remote operations is called on the context's thread for such
// members; its callback may stop that context as an in-process one may.
TEST_P(ContextContract, AMemberDrivenRemotelyMayStopTheContextFromItsCallback) {
  StandaloneContext context(GetParam().name, otherPoa(), 500.0);
  Ticker ticker(context.ref());
  auto comp = makeComponent(RecordingComponent::profile("Remote1"));
  RTC::RTObject_var ref = referenceOf(*comp);
  std::atomic<bool> once{false};
  // Starts as an error, so that RTC_OK below can only come from the call in the callback.
  std::atomic<RTC::ReturnCode_t> stopped{RTC::RTC_ERROR};
  comp->setHook("onExecute", [&] {
    if (!once.exchange(true)) {
      // The request goes out while the context's thread for such members waits for this very
      // callback. If stop() waited for the period to end, neither would get on.
      stopped = context.ref()->stop();
    }
  });
  ASSERT_EQ(context.ref()->add_component(ref), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->start(), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return comp->count("onShutdown") == 1; }, Deadline));
  EXPECT_EQ(stopped.load(), RTC::RTC_OK);
  EXPECT_FALSE(context.ref()->is_running());
  // The context is stopped by now; deactivation still answers RTC_OK, so a member can be taken out
  // without another start.
  ASSERT_EQ(context.ref()->deactivate_component(ref), RTC::RTC_OK);
  ASSERT_EQ(context.ref()->remove_component(ref), RTC::RTC_OK);
}

TEST_P(ContextContract, OneComponentsCallbacksNeverRunOnTwoThreadsAtOnce) {
  auto comp = makeComponent(profile("Busy0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var owned = ownedContext(ref);
  // A second context drives the same component from its own thread, through the ORB.
  StandaloneContext other(GetParam().name, otherPoa(), 1000.0);
  Ticker ownedTicker(owned);
  Ticker otherTicker(other.ref());
  ASSERT_EQ(other.ref()->add_component(ref), RTC::RTC_OK);
  ASSERT_EQ(other.ref()->start(), RTC::RTC_OK);
  ASSERT_EQ(owned->activate_component(ref), RTC::RTC_OK);
  ASSERT_EQ(other.ref()->activate_component(ref), RTC::RTC_OK);

  constexpr int Rounds = 200;
  // Each context keeps a state of its own for the component, so the two threads can toggle it
  // independently and every request must succeed, however they interleave.
  auto toggle = [&](RTC::ExecutionContextService_ptr ec) {
    for (int i = 0; i < Rounds; ++i) {
      EXPECT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
      EXPECT_EQ(ec->activate_component(ref), RTC::RTC_OK);
    }
  };
  // The threads get borrowed references; these stay valid because both threads are joined before
  // their holders go out of scope.
  std::thread first(toggle, owned.in());
  std::thread second(toggle, other.ref());
  RTC::DataFlowComponent_var dataFlow = RTC::DataFlowComponent::_narrow(ref);
  ASSERT_FALSE(CORBA::is_nil(dataFlow));
  // A third source of callbacks that goes past both contexts and calls the component's remote
  // operations directly.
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
  // Two contexts with 200 rounds each, and the first activation in each: 2 * 200 + 2 = 402. A lost
  // or doubled callback changes the number.
  EXPECT_EQ(comp->count("onActivated"), 2 * Rounds + 2);
  // The component leaves the second context while that is still running; its own context keeps it.
  ASSERT_EQ(other.ref()->deactivate_component(ref), RTC::RTC_OK);
  ASSERT_EQ(other.ref()->remove_component(ref), RTC::RTC_OK);
}

// A busy callback (blocked, as on a console that is no longer read) holds other threads' requests
// only for a bounded time: they answer RTC_ERROR and leave the component as it was.
TEST_P(ContextContract, RequestsFromOtherThreadsWaitForABusyCallbackOnlySoLong) {
  auto comp = makeComponent(profile("Blocked0"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  // Holds the first onExecute until the promise is set, with the component busy all that time;
  // later calls pass.
  comp->setHook("onExecute", [&] {
    if (!inside.exchange(true)) {
      released.wait();
    }
  });
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  RTC::DataFlowComponent_var dataFlow = RTC::DataFlowComponent::_narrow(ref);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }, Deadline));

  struct Request {
    const char* name;
    std::function<RTC::ReturnCode_t()> call;
  };
  // Three ways to a busy component: a request to its context, a request to the component itself,
  // and a callback called directly through the ORB.
  const std::vector<Request> requests = {
      {"deactivate", [&] { return ec->deactivate_component(ref); }},
      {"exit", [&] { return ref->exit(); }},
      {"a remote callback", [&] { return dataFlow->on_rate_changed(0); }},
  };
  // All three are sent before any answer is awaited, so they wait at the same time and their
  // delays do not add up.
  std::vector<std::future<RTC::ReturnCode_t>> answers;
  for (const Request& request : requests) {
    answers.push_back(std::async(std::launch::async, request.call));
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The 60 s are only the test's limit for calling a request stuck, not the length of the wait
    // under test.
    ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready) << requests[i].name;
    EXPECT_EQ(answers[i].get(), RTC::RTC_ERROR) << requests[i].name;
  }
  // The timed-out deactivation must not have changed the state, and the refused remote callback
  // must not have run. The state can be asked for while the callback is still blocked.
  EXPECT_EQ(ec->get_component_state(ref), RTC::ACTIVE_STATE);
  EXPECT_EQ(comp->count("onRateChanged"), 0);

  release.set_value();
  // The same requests succeed once the callback has returned, so RTC_ERROR meant only that the
  // component was busy.
  ASSERT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
  EXPECT_EQ(ref->exit(), RTC::RTC_OK);
}

// A member in another process whose on_execute takes 1.9 s, under the bound on a call, is slow
// but not failing: the context's own component runs period after period during one of its calls,
// and it stays a member.
TEST_P(ContextContract, AMemberInAnotherProcessThatIsSlowNeverDelaysTheOwnComponent) {
  auto comp = makeComponent(profile("Host1"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  MemberPeer slow(orb(), "slow");
  // MemberPeer reports its problems as non-fatal failures, so the test has to end here if the peer
  // did not come up.
  ASSERT_FALSE(HasFailure());

  ASSERT_EQ(ec->add_component(slow.ref), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(slow.ref), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // One line "executing" means that the first remote call has begun; it lasts 1.9 s, which leaves
  // time to look at the other component during it.
  ASSERT_TRUE(waitUntil([&] { return slow.lines("executing") == 1; }, PeerDeadline));
  // Ten more periods at the initial 1000 Hz take about 10 ms, a small part of the 1.9 s. If
  // "executed" has not been printed after them, they ran beside the slow call and not behind it.
  const int executed = comp->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= executed + 10; }, Deadline));
  EXPECT_EQ(slow.lines("executed"), 0) << "the own component waited for the slow member's call";

  // Two finished calls show that the slowness is not counted as a failure: the member is still
  // there, and still active.
  ASSERT_TRUE(waitUntil([&] { return slow.lines("executed") >= 2; }, PeerDeadline));
  EXPECT_EQ(ec->get_component_state(slow.ref), RTC::ACTIVE_STATE);
  EXPECT_EQ(ec->deactivate_component(slow.ref), RTC::RTC_OK);
  EXPECT_EQ(ec->stop(), RTC::RTC_OK);
}

// A member in another process whose calls keep failing, because it never returns from
// on_execute or because its process is gone, is removed while the context's other members go on,
// and the context still stops.
struct FailingMemberCase {
  // name appears in the test's name and output, peerMode is handed to the peer process, and killed
  // says whether the test ends that process after the activation.
  const char* name;
  const char* peerMode;
  bool killed;
};

// gtest finds this through the type's namespace; without it, a failure would show the parameter as
// raw bytes.
void PrintTo(const FailingMemberCase& how, std::ostream* out) {
  *out << how.name;
}

class FailingRemoteMember
    : public ExecutionContextTest,
      public ::testing::WithParamInterface<std::tuple<ExecutionContextKind, FailingMemberCase>> {};

TEST_P(FailingRemoteMember, IsRemovedWhileTheOthersRunAndTheContextStillStops) {
  const auto& [kind, how] = GetParam();
  // Sets the type by hand: the parameter here is a pair of kind and case, so the contract's
  // profile() cannot be used.
  coil::Properties prop = RecordingComponent::profile("Host0");
  prop.setProperty("exec_cxt.periodic.type", kind.name);
  auto comp = makeComponent(prop);
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  Ticker ticker(ec);
  MemberPeer peer(orb(), how.peerMode);
  ASSERT_FALSE(HasFailure());

  ASSERT_EQ(ec->add_component(peer.ref), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(peer.ref), RTC::RTC_OK);
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // Killed only after it was activated, so the context loses an active member. In the other case
  // nothing is done here, as the peer fails by not returning from on_execute.
  if (how.killed) {
    ASSERT_TRUE(peer.process.stop(SIGKILL, Deadline).has_value());
  }

  ASSERT_TRUE(
      waitUntil([&] { return ec->get_component_state(peer.ref) == RTC::CREATED_STATE; }, 60s));
  // CREATED_STATE is the answer for a component that is no member, and the empty list of
  // participants confirms the removal from the other side.
  RTC::ExecutionContextProfile_var profile = ec->get_profile();
  EXPECT_EQ(profile->participants.length(), 0u);
  // Counted after the removal, so the three further periods show that the context outlived it.
  const int executed = comp->count("onExecute");
  ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") >= executed + 3; }, Deadline));

  // On another thread, so that the test can put a limit on the wait for the answer.
  std::future<RTC::ReturnCode_t> stopped =
      std::async(std::launch::async, [&] { return ec->stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), RTC::RTC_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailingRemoteMember,
    ::testing::Combine(::testing::ValuesIn(executionContextKinds()),
                       ::testing::Values(FailingMemberCase{"NeverReturnsFromOnExecute", "hang",
                                                           false},
                                         FailingMemberCase{"ProcessKilled", "answer", true})),
    [](const ::testing::TestParamInfo<FailingRemoteMember::ParamType>& info) {
      // Joins the two names with an underscore, as in ExtTrigExecutionContext_ProcessKilled.
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

// ---- One kind's own behaviour.

// Reads its input port "in" in every period and keeps the texts.
class ReadingComponent : public RecordingComponent {
public:
  using RecordingComponent::RecordingComponent;
  // The port is added here, so a test initialises the component before it connects the port.
  RTC::ReturnCode_t onInitialize() override {
    addInPort("in", m_in);
    return RecordingComponent::onInitialize();
  }
  // Empties the port before the base class records the period, so once a period is counted, the
  // samples it found have already been noted.
  RTC::ReturnCode_t onExecute(RTC::UniqueId handle) override {
    while (m_in.isNew()) {
      m_in.read();
      // Locked only for the two lists, not while reading the port: the bound value is used on the
      // context's thread alone, the lists also by the test.
      std::lock_guard<std::mutex> lock(m_readMutex);
      m_read.emplace_back(m_value.data.in());
      m_readAt.push_back(std::chrono::steady_clock::now());
    }
    return RecordingComponent::onExecute(handle);
  }
  bool hasRead(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_readMutex);
    return std::find(m_read.begin(), m_read.end(), text) != m_read.end();
  }
  /// When text was read; the clock's epoch if it was not.
  std::chrono::steady_clock::time_point readAt(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_readMutex);
    const auto it = std::find(m_read.begin(), m_read.end(), text);
    // The two lists grow together under the lock, so the place of a text in one is the place of
    // its time in the other. If a text was read more than once, the first time counts.
    return it == m_read.end() ? std::chrono::steady_clock::time_point{}
                              : m_readAt[static_cast<std::size_t>(it - m_read.begin())];
  }
  RTC::PortService_ptr port() { return m_in.getPortRef(); }

private:
  RTC::TimedString m_value;  // before the port, which binds to it
  RTC::InPort<RTC::TimedString> m_in{"in", m_value};
  mutable std::mutex m_readMutex;  // guards m_read and m_readAt: the context's thread reads
  std::vector<std::string> m_read;
  std::vector<std::chrono::steady_clock::time_point> m_readAt;  // when each of m_read was read
};

// exec_cxt.periodic.wake_on_arrival: a sample moves the next period to at once, but never adds
// one. At 0.01 Hz (a period of 100 s) the first sample after a period is read at once, the
// second waits for the period's deadline (not read within a second), and a new rate brings it at
// the new deadline. Without the key a sample waits for the deadline.
TEST_F(ExecutionContextTest, WakeOnArrivalRunsAPeriodAtOnceButNeverMoreOftenThanTheRate) {
  // Both runs use the same rate and the same first sample, so the key is the only thing that can
  // make the difference.
  for (const bool wake : {true, false}) {
    SCOPED_TRACE(wake ? "woken on arrival" : "periodic only");
    coil::Properties prop = RecordingComponent::profile(wake ? "Woken0" : "Unwoken0");
    prop.setProperty("exec_cxt.periodic.rate", "0.01");
    prop.setProperty("exec_cxt.periodic.wake_on_arrival", wake ? "YES" : "NO");
    auto comp = makeComponent<ReadingComponent>(prop);
    ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
    RTC::RTObject_var ref = referenceOf(*comp);
    RTC::ExecutionContextService_var ec = ownedContext(ref);
    EXPECT_EQ(ec->get_kind(), RTC::PERIODIC);
    RTC::TimedString sent;
    RTC::OutPort<RTC::TimedString> out("out", sent);
    ASSERT_TRUE(out.activate(orb(), rootPoa()));
    RTC::ConnectorProfile profile = tolvan::test::makeProfile(
        {out.getPortRef(), comp->port()}, tolvan::test::toolProperties());
    ASSERT_EQ(profile.ports[0]->connect(profile), RTC::RTC_OK);
    ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
    // The activation brings one period soon; the next deadline is then 100 s away, far beyond the
    // waits below.
    ASSERT_TRUE(waitUntil([&] { return comp->count("onExecute") == 1; }, Deadline));

    sent = tolvan::test::timedString(1, "first");
    ASSERT_TRUE(out.write());
    // The outcome must equal wake: with the key the sample has 10 s to be read, without it the
    // wait must run out after 1 s.
    EXPECT_EQ(waitUntil([&] { return comp->hasRead("first"); }, wake ? Deadline : 1s), wake);
    if (wake) {
      sent = tolvan::test::timedString(2, "second");
      ASSERT_TRUE(out.write());
      EXPECT_FALSE(waitUntil([&] { return comp->hasRead("second"); }, 1s))
          << "two periods within one period of the rate";
      // The second sample is still waiting. The new rate brings the deadline from up to 100 s away
      // to about 1 ms, and the period there reads it.
      ASSERT_EQ(ec->set_rate(1000.0), RTC::RTC_OK);
      EXPECT_TRUE(waitUntil([&] { return comp->hasRead("second"); }, Deadline));
    }
    EXPECT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
    // Disconnected while both ports still exist; the component and the output port are destroyed
    // at the end of each round.
    out.disconnect_all();
  }
}

// A sender at the rate, each sample in the middle of a period, one of them late past the next
// deadline: the periods follow it. An empty period at that deadline would take the late
// sample's place, and every later sample would then wait half a period for a deadline.
TEST_F(ExecutionContextTest, WakeOnArrivalFollowsASenderAtTheRatePastALateSample) {
  // Must agree with the rate set below: 10 Hz is a period of 100 ms.
  constexpr auto period = 100ms;
  coil::Properties prop = RecordingComponent::profile("Flow0");
  prop.setProperty("exec_cxt.periodic.rate", "10");
  prop.setProperty("exec_cxt.periodic.wake_on_arrival", "YES");
  auto comp = makeComponent<ReadingComponent>(prop);
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  RTC::TimedString sent;
  RTC::OutPort<RTC::TimedString> out("out", sent);
  ASSERT_TRUE(out.activate(orb(), rootPoa()));
  RTC::ConnectorProfile profile = tolvan::test::makeProfile({out.getPortRef(), comp->port()},
                                                            tolvan::test::toolProperties());
  ASSERT_EQ(profile.ports[0]->connect(profile), RTC::RTC_OK);
  std::atomic<std::int64_t> firstPeriod{0};
  // Keeps the time of the first period only: the exchange succeeds while the value is 0, and none
  // starts anew at 0 in each call. An atomic cannot hold a time_point portably, so the clock's
  // ticks are stored and turned back into one below.
  comp->setHook("onExecute", [&] {
    std::int64_t none = 0;
    firstPeriod.compare_exchange_strong(
        none, std::chrono::steady_clock::now().time_since_epoch().count());
  });
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return firstPeriod.load() != 0; }, Deadline));
  const std::chrono::steady_clock::time_point start{
      std::chrono::steady_clock::duration(firstPeriod.load())};

  constexpr int samples = 9;
  constexpr int late = 3;
  std::vector<std::chrono::steady_clock::time_point> sentAt;
  // Sample i is due at start + 100 * i + 50 ms: sample 2 at 250 ms, sample 3 at 350 + 70 = 420 ms,
  // sample 4 at 450 ms again. Sleeping until a computed time and not for a duration keeps small
  // delays from adding up over the loop.
  for (int i = 0; i < samples; ++i) {
    // Sample 3 comes 70 ms late: 20 ms past the deadline that follows its period.
    std::this_thread::sleep_until(start + period * i + period / 2 + (i == late ? 70ms : 0ms));
    sent = tolvan::test::timedString(i, "s" + std::to_string(i));
    // Taken before the write, so the measured wait includes the delivery to the port.
    sentAt.push_back(std::chrono::steady_clock::now());
    ASSERT_TRUE(out.write());
  }
  ASSERT_TRUE(waitUntil([&] { return comp->hasRead("s" + std::to_string(samples - 1)); },
                        Deadline));
  // Begins with the late sample, as the question is whether the periods still follow the sender
  // from there on.
  for (int i = late; i < samples; ++i) {
    const std::chrono::duration<double, std::milli> waited =
        comp->readAt("s" + std::to_string(i)) - sentAt[static_cast<std::size_t>(i)];
    // A period out of step would leave a sample waiting about half a period, 50 ms. The limit of
    // 25 ms lies well below that and leaves room for scheduling delays.
    EXPECT_LT(waited.count(), 25.0) << "ms that sample " << i << " waited for its period";
  }
  EXPECT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
  out.disconnect_all();
}

// The periodic thread sleeps to its deadlines with a timer slack of 1 µs, not the kernel's 50 µs
// (which would let every period start up to 50 µs late).
TEST_F(ExecutionContextTest, PeriodicThreadSleepsWithAFineTimerSlack) {
  auto comp = makeComponent(RecordingComponent::profile("Slack0"));
  ASSERT_EQ(comp->initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(*comp);
  RTC::ExecutionContextService_var ec = ownedContext(ref);
  // -1 means that no period has stored a value yet.
  std::atomic<long> slack{-1};
  // The call answers for the thread that makes it, so it has to be made in a callback, on the
  // context's own thread.
  comp->setHook("onExecute", [&] { slack = ::prctl(PR_GET_TIMERSLACK); });
  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  ASSERT_TRUE(waitUntil([&] { return slack.load() >= 0; }, Deadline));
  // The kernel gives the slack in nanoseconds: 1000 ns are 1 µs.
  EXPECT_EQ(slack.load(), 1000);
  EXPECT_EQ(ec->deactivate_component(ref), RTC::RTC_OK);
}

// Each tick() runs exactly one period and returns after it; a tick that arrives while one runs
// waits for it; a stopped context ticks nothing.
TEST_F(ExecutionContextTest, ExternallyTriggeredContextRunsOnePeriodPerTick) {
  coil::Properties prop = RecordingComponent::profile("Stepped0");
  prop.setProperty("exec_cxt.periodic.type", "ExtTrigExecutionContext");
  auto stepped = makeComponent(prop);
  RecordingComponent& comp = *stepped;
  ASSERT_EQ(comp.initialize(), RTC::RTC_OK);
  RTC::RTObject_var ref = referenceOf(comp);
  OpenRTM::ExtTrigExecutionContextService_var ec =
      OpenRTM::ExtTrigExecutionContextService::_narrow(ownedContext(ref));
  ASSERT_FALSE(CORBA::is_nil(ec));

  ASSERT_EQ(ec->activate_component(ref), RTC::RTC_OK);
  // No wait follows the loop: tick() returns after its period, so the counts must be exact at
  // once.
  for (int i = 0; i < 3; ++i) {
    ec->tick();
  }
  EXPECT_EQ(comp.count("onExecute"), 3);
  EXPECT_EQ(comp.count("onStateUpdate"), 3);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  // Set only after the first three ticks, so entered counts from the fourth period on. That one is
  // held, the next passes.
  comp.setHook("onExecute", [&] {
    if (entered++ == 0) {
      released.wait();
    }
  });
  std::future<void> first = std::async(std::launch::async, [&] { ec->tick(); });
  ASSERT_TRUE(waitUntil([&] { return entered.load() == 1; }, Deadline));
  // Sent only when the first tick is known to be inside its callback, so there is no doubt which
  // of the two has to wait.
  std::future<void> second = std::async(std::launch::async, [&] { ec->tick(); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
  // The first tick has not returned either, which shows that tick() lasts as long as its period.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(first.wait_for(Deadline), std::future_status::ready);
  ASSERT_EQ(second.wait_for(Deadline), std::future_status::ready);
  // Three periods before and one for each of the two ticks: the second tick was neither dropped
  // nor merged with the first.
  EXPECT_EQ(comp.count("onExecute"), 5);
  EXPECT_EQ(comp.overlaps(), 0);

  ASSERT_EQ(ec->stop(), RTC::RTC_OK);
  // On a stopped context tick() still returns, but runs no period, so the count stays at 5 and
  // onShutdown remains the last transition.
  ec->tick();
  ec->tick();
  EXPECT_EQ(comp.count("onExecute"), 5);
  EXPECT_EQ(comp.transitions().back(), "onShutdown");
}

}  // namespace
