// SPDX-License-Identifier: Apache-2.0
// Every remote call in the runtime's table ends within its bound when the peer never answers.
#include "DataPortFixture.h"
#include "HostilePort.h"
#include "RecordingComponent.h"
#include "SilentListener.h"
#include "WaitUntil.h"
#include "execution/PeriodicExecutionContext.h"
#include "manager/ManagerPeers.h"
#include "naming/NamingBinder.h"
#include "sdo/SdoConfiguration.h"
#include "util/RemoteCallLimit.h"
#include "util/RemoteCalls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <vector>

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using RTC::detail::RemoteCall;

// Scheduling and connection set-up on a loaded machine, on top of the bounds themselves.
constexpr std::chrono::milliseconds Slack = 2s;

template <typename Interface>
typename Interface::_ptr_type silentRef(const SilentListener& silent) {
  CORBA::Object_var obj = TestOrb::instance().orb()->string_to_object(silent.reference().c_str());
  return Interface::_unchecked_narrow(obj);
}

template <typename Call>
std::chrono::milliseconds timed(Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// How one kind of call is made against a peer that never answers: the time the runtime took
// in it, and how many of the table's waits that may take in a row.
struct Trigger {
  std::function<std::chrono::milliseconds(const SilentListener&)> run;
  int waits = 1;
};

RTC::PortLimits quickWatch() {
  RTC::PortLimits limits;
  limits.checkInterval = 50ms;
  return limits;
}

// A port that answers notify_connect without passing it on, and knows no connector to
// disconnect: the chain goes past it to the silent port after it.
PortableServer::Servant_var<HostilePort> passThroughPort() {
  PortableServer::Servant_var<HostilePort> port(
      new HostilePort([](RTC::ConnectorProfile&) { return RTC::RTC_OK; }, false));
  port->setDisconnect([] { return RTC::BAD_PARAMETER; });
  port->activate(TestOrb::instance().rootPoa());
  return port;
}

std::map<RemoteCall, Trigger> triggers() {
  std::map<RemoteCall, Trigger> made;
  made[RemoteCall::NotifyConnect] = {
      [](const SilentListener& silent) {
        RTC::TimedString value;
        RTC::InPort<RTC::TimedString> in("in", value);
        EXPECT_TRUE(in.activate(TestOrb::instance().orb(), TestOrb::instance().rootPoa()));
        RTC::PortService_var peer = silentRef<RTC::PortService>(silent);
        return timed([&] {
          // The next port of the chain, then the first port, which connect() asks.
          RTC::ConnectorProfile last =
              makeProfile({in.getPortRef(), peer.in()}, toolProperties());
          EXPECT_NE(in.connect(last), RTC::RTC_OK);
          RTC::ConnectorProfile first =
              makeProfile({peer.in(), in.getPortRef()}, toolProperties());
          EXPECT_NE(in.connect(first), RTC::RTC_OK);
        });
      },
      2};
  made[RemoteCall::NotifyDisconnect] = {[](const SilentListener& silent) {
    RTC::TimedString value;
    RTC::InPort<RTC::TimedString> in("in", value);
    EXPECT_TRUE(in.activate(TestOrb::instance().orb(), TestOrb::instance().rootPoa()));
    auto between = passThroughPort();
    RTC::PortService_var peer = silentRef<RTC::PortService>(silent);
    RTC::ConnectorProfile profile =
        makeProfile({in.getPortRef(), between->ref(), peer.in()}, toolProperties());
    EXPECT_EQ(in.connect(profile), RTC::RTC_OK);
    const auto took = timed([&] { in.disconnect(profile.connector_id.in()); });
    between->deactivate();
    return took;
  }};
  made[RemoteCall::PeerCheck] = {[](const SilentListener& silent) {
    RTC::TimedString value;
    auto in = std::make_unique<RTC::InPort<RTC::TimedString>>("in", value);
    in->setLimits(quickWatch());
    EXPECT_TRUE(in->activate(TestOrb::instance().orb(), TestOrb::instance().rootPoa()));
    auto between = passThroughPort();
    RTC::PortService_var peer = silentRef<RTC::PortService>(silent);
    RTC::ConnectorProfile profile =
        makeProfile({in->getPortRef(), between->ref(), peer.in()}, toolProperties());
    EXPECT_EQ(in->connect(profile), RTC::RTC_OK);
    const long before = silent.bytesReceived();
    EXPECT_TRUE(waitUntil([&] { return silent.bytesReceived() > before; }, 10s, 10ms))
        << "the watch never asked the peer";
    // The port's end waits for the watch, which waits for the peer's answer.
    const auto took = timed([&] { in.reset(); });
    between->deactivate();
    return took;
  }};
  made[RemoteCall::Publish] = {[](const SilentListener& silent) {
    RTC::TimedString value = timedString(1, "to nobody");
    auto out = std::make_unique<RTC::OutPort<RTC::TimedString>>("out", value);
    EXPECT_TRUE(out->activate(TestOrb::instance().orb(), TestOrb::instance().rootPoa()));
    // Only the output port in the profile, with the silent endpoint as the peer's.
    PropertyList properties = withProperty(toolProperties(), "dataport.subscription_type", "new");
    properties.emplace_back("dataport.corba_cdr.inport_ior", silent.reference());
    RTC::ConnectorProfile profile = makeProfile({out->getPortRef()}, properties);
    EXPECT_EQ(out->connect(profile), RTC::RTC_OK);
    const long before = silent.bytesReceived();
    out->write();
    EXPECT_TRUE(waitUntil([&] { return silent.bytesReceived() > before; }, 10s, 10ms))
        << "the publisher never sent the sample";
    // The port's end waits for its publisher, which waits for the put's answer.
    return timed([&] { out.reset(); });
  }};
  made[RemoteCall::Write] = {[](const SilentListener& silent) {
    RTC::TimedString value = timedString(1, "to nobody");
    RTC::OutPort<RTC::TimedString> out("out", value);
    EXPECT_TRUE(out.activate(TestOrb::instance().orb(), TestOrb::instance().rootPoa()));
    PropertyList properties = withProperty(toolProperties(), "dataport.subscription_type", "flush");
    properties.emplace_back("dataport.corba_cdr.inport_ior", silent.reference());
    RTC::ConnectorProfile profile = makeProfile({out.getPortRef()}, properties);
    EXPECT_EQ(out.connect(profile), RTC::RTC_OK);
    // The writer's own thread waits for the put's answer.
    return timed([&] { EXPECT_FALSE(out.write()); });
  }};
  made[RemoteCall::LeaveContext] = {[](const SilentListener& silent) {
    auto comp = makeComponent(RecordingComponent::profile("Leaving0"));
    RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
    EXPECT_EQ(ref->initialize(), RTC::RTC_OK);
    RTC::ExecutionContext_var context = silentRef<RTC::ExecutionContext>(silent);
    EXPECT_GE(ref->attach_context(context.in()), 0);
    return timed([&] { EXPECT_EQ(ref->exit(), RTC::RTC_OK); });
  }};
  made[RemoteCall::ContextMember] = {[](const SilentListener& silent) {
    PortableServer::Servant_var<RTC::detail::PeriodicExecutionContext> context(
        new RTC::detail::PeriodicExecutionContext({100.0, false}));
    EXPECT_TRUE(context->activate(TestOrb::instance().rootPoa()));
    RTC::LightweightRTObject_var member = silentRef<RTC::LightweightRTObject>(silent);
    const auto took =
        timed([&] { EXPECT_NE(context->add_component(member.in()), RTC::RTC_OK); });
    context->deactivate();
    return took;
  }};
  made[RemoteCall::OrganizationId] = {[](const SilentListener& silent) {
    const coil::Properties conf;
    PortableServer::Servant_var<RTC::detail::SdoConfiguration> configuration(
        new RTC::detail::SdoConfiguration(&conf));
    SDOPackage::Organization_var organization = silentRef<SDOPackage::Organization>(silent);
    return timed([&] {
      EXPECT_THROW(configuration->add_organization(organization.in()),
                   SDOPackage::InvalidParameter);
    });
  }};
  made[RemoteCall::NameServer] = {[](const SilentListener& silent) {
    RTC::detail::NamingBinder binder(TestOrb::instance().orb(),
                                     "127.0.0.1:" + std::to_string(silent.port()),
                                     [](const std::string&) {});
    CORBA::Object_var obj = silentRef<CORBA::Object>(silent);
    return timed([&] { EXPECT_TRUE(binder.bind({"host_cxt/Silent0.rtc"}, obj.in()).empty()); });
  }};
  made[RemoteCall::MasterManager] = {[](const SilentListener& silent) {
    RTC::detail::ManagerPeers peers;
    RTM::Manager_var self = silentRef<RTM::Manager>(silent);
    peers.setSelf(self.in());
    return timed([&] {
      EXPECT_FALSE(peers.registerWithMaster("127.0.0.1:" + std::to_string(silent.port()),
                                            "manager", TestOrb::instance().orb()));
    });
  }};
  made[RemoteCall::PeerManager] = {[](const SilentListener& silent) {
    RTC::detail::ManagerPeers peers;
    RTM::Manager_var slave = silentRef<RTM::Manager>(silent);
    return timed([&] { EXPECT_EQ(peers.addSlave(slave.in()), RTC::BAD_PARAMETER); });
  }};
  return made;
}

class RemoteCallBounds : public OrbFixture {};

// The calls run side by side, each against a silent peer of its own, so the test takes about
// the longest bound rather than their sum.
TEST_F(RemoteCallBounds, EveryCallInTheTableEndsWithinItsBoundWhenThePeerNeverAnswers) {
  // The ORB's stubs make each interface's nil reference on first use, without a barrier for
  // its readers: made here, before the threads, none of them makes one.
  RTC::PortService::_nil();
  RTC::RTObject::_nil();
  RTC::LightweightRTObject::_nil();
  RTC::ComponentAction::_nil();
  RTC::DataFlowComponentAction::_nil();
  RTC::ExecutionContext::_nil();
  RTC::ExecutionContextService::_nil();
  SDOPackage::SDO::_nil();
  SDOPackage::SDOService::_nil();
  SDOPackage::Organization::_nil();
  SDOPackage::Configuration::_nil();
  OpenRTM::InPortCdr::_nil();
  CosNaming::NamingContext::_nil();
  CosNaming::NamingContextExt::_nil();
  CosNaming::BindingIterator::_nil();
  std::map<RemoteCall, Trigger> ways = triggers();
  struct Running {
    const RTC::detail::RemoteCallBound* entry;
    int waits;
    std::unique_ptr<SilentListener> silent;
    std::future<std::chrono::milliseconds> took;
  };
  std::vector<Running> running;
  for (const RTC::detail::RemoteCallBound& entry : RTC::detail::RemoteCallTable) {
    const auto way = ways.find(entry.call);
    if (way == ways.end()) {
      ADD_FAILURE() << "no way to make " << entry.operations << " (" << entry.madeBy
                    << ") against a silent peer: add one to triggers()";
      continue;
    }
    auto silent = std::make_unique<SilentListener>();
    auto took = std::async(std::launch::async, way->second.run, std::cref(*silent));
    running.push_back(Running{&entry, way->second.waits, std::move(silent), std::move(took)});
  }
  bool hung = false;
  for (Running& r : running) {
    const std::chrono::milliseconds longest = r.entry->bound * r.waits + Slack;
    if (r.took.wait_for(longest + 10s) != std::future_status::ready) {
      ADD_FAILURE() << r.entry->operations << " (" << r.entry->madeBy
                    << ") is still waiting for the silent peer";
      hung = true;
      continue;
    }
    const std::chrono::milliseconds took = r.took.get();
    EXPECT_GT(r.silent->bytesReceived(), 0) << r.entry->operations << ": the peer was never called";
    EXPECT_LE(took, longest) << r.entry->operations << " (" << r.entry->madeBy << ")";
  }
  if (hung) {
    // A thread waits for ever on the peer: nothing can be cleaned up.
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

// A component with one input port, added when it initialises.
class ComponentWithInPort : public RecordingComponent {
public:
  explicit ComponentWithInPort(const coil::Properties& prop)
      : RecordingComponent(prop), m_port("in", m_value) {}
  RTC::ReturnCode_t onInitialize() override {
    addInPort("in", m_port);
    return RecordingComponent::onInitialize();
  }
  RTC::PortService_ptr portRef() { return m_port.getPortRef(); }

private:
  RTC::TimedString m_value;
  RTC::InPort<RTC::TimedString> m_port;
};

// A component that ends while others in the process go on (finalize() from a peer) has no stop
// of the process to cap its calls: they share a deadline of its own.
TEST_F(RemoteCallBounds, TheEndOfOneComponentGivesAllItsPeersOneDeadline) {
  constexpr int Peers = 3;
  static_assert(Peers * RTC::detail::boundOf(RemoteCall::NotifyDisconnect) >
                RTC::detail::PeerTimeAtEnd + Slack);
  auto comp = makeComponent<ComponentWithInPort>(RecordingComponent::profile("Ending0"));
  RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
  ASSERT_EQ(ref->initialize(), RTC::RTC_OK);
  SilentListener silent;
  auto between = passThroughPort();
  RTC::PortService_var peer = silentRef<RTC::PortService>(silent);
  for (int i = 0; i < Peers; ++i) {
    RTC::ConnectorProfile profile =
        makeProfile({comp->portRef(), between->ref(), peer.in()}, toolProperties());
    ASSERT_EQ(comp->portRef()->connect(profile), RTC::RTC_OK);
  }
  const auto took = timed([&] { EXPECT_EQ(ref->finalize(), RTC::RTC_OK); });
  EXPECT_GT(silent.bytesReceived(), 0);
  EXPECT_LE(took, std::chrono::milliseconds(RTC::detail::PeerTimeAtEnd) + Slack);
  RTC::ConnectorProfileList_var left = comp->portRef()->get_connector_profiles();
  EXPECT_EQ(left->length(), 0u) << "the port's own side goes whatever the peers answer";
  between->deactivate();
}

}  // namespace
}  // namespace tolvan::test
