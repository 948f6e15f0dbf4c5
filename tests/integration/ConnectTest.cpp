// SPDX-License-Identifier: Apache-2.0
// The connection protocol between real ports: both orders, refusals, profiles, disconnecting.
#include "DataPortFixture.h"

#include "ChildProcess.h"
#include "HostilePort.h"
#include "Sanitizers.h"
#include "util/Logger.h"
#include <rtm/detail/CdrCodec.h>
#include "TempDir.h"
#include "WaitUntil.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;

// Used twice by the last test: once for the peer's output to appear and once for the killed
// process to end, so each wait has its own 20 s.
constexpr auto Deadline = 20s;

// Sends the runtime's warnings to file until the test closes the log.
void logWarningsTo(const std::filesystem::path& file) {
  // Only warnings and above are let through, so a test can count refusals without routine
  // messages. The logger is reached through a shared instance, which is why the tests using this
  // close it before they read the file.
  coil::Properties config;
  config.setProperty("logger.enable", "YES");
  config.setProperty("logger.log_level", "WARN");
  config.setProperty("logger.file_name", file.string());
  RTC::detail::Logger::instance().configure(config);
}

// ---------------------------------------------------------------------------------------------
// Both orders, and connect() received by either member.

struct OrderCase {
  Order order;
  bool connectOnFirst;  // false: connect() goes to ports[1], which must pass it to ports[0]
};

// GoogleTest finds this by argument type when it prints a parameter. Two cases share each order
// and print alike here; the name generator below tells them apart.
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << orderName(c.order);
}

class ConnectOrders : public StringPortFixture, public ::testing::WithParamInterface<OrderCase> {};

// Connects through either member, then looks at the result from three sides: the returned profile,
// what each port stored, and a sample that travels from the output port to the input port.
TEST_P(ConnectOrders, ConnectsBothSidesAndDataFlows) {
  const OrderCase c = GetParam();
  RTC::ConnectorProfile profile = makeProfile(ports(c.order), toolProperties());
  // The pointer is borrowed: the profile's sequence owns the reference, so nothing is released
  // here. With connectOnFirst false, ports[1] gets the call although the chain starts at ports[0].
  RTC::PortService_ptr target = profile.ports[c.connectOnFirst ? 0 : 1];
  ASSERT_EQ(target->connect(profile), RTC::RTC_OK);

  // Read only after connect(), which fills in the id through its inout argument.
  const std::string id = profile.connector_id.in();
  // The text form of a UUID is 32 hexadecimal digits and four hyphens, 36 characters.
  EXPECT_EQ(id.size(), 36u) << "a fresh UUID-like id: " << id;
  // rfind with position 0 matches only at the start of the string, so a value with "IOR:" further
  // in does not pass.
  EXPECT_NE(stringValue(profile.properties, "dataport.corba_cdr.inport_ior").rfind("IOR:", 0),
            std::string::npos)
      << "the inout profile must carry the input port's endpoint back";
  OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
  EXPECT_FALSE(CORBA::is_nil(endpoint));

  // The two ports have different types, so the casts give the braced list one element type.
  for (RTC::PortBase* port :
       {static_cast<RTC::PortBase*>(m_in.get()), static_cast<RTC::PortBase*>(m_out.get())}) {
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    // An assertion, not an expectation, because list[0] is read next and must exist.
    ASSERT_EQ(list->length(), 1u) << port->getName();
    EXPECT_EQ(std::string(list[0].connector_id.in()), id);
    EXPECT_EQ(list[0].ports.length(), 2u);
    EXPECT_TRUE(nonStringValues(list[0].properties).empty()) << port->getName();
    // Looking up one profile by id must agree with the full list read above.
    RTC::ConnectorProfile_var one = port->get_connector_profile(id.c_str());
    EXPECT_EQ(std::string(one->connector_id.in()), id);
  }
  EXPECT_EQ(m_in->connectorIds(), std::vector<std::string>{id});

  // No wait follows the write: with the tool's default properties the sample is expected in the
  // input port when write returns. isNew() is asked before read(), which takes the sample and
  // fills m_received.
  ASSERT_TRUE(write(7, "across"));
  ASSERT_TRUE(m_in->isNew());
  ASSERT_TRUE(m_in->read());
  EXPECT_EQ(m_received.tm.sec, 7u);
  EXPECT_STREQ(m_received.data.in(), "across");
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ConnectOrders,
    ::testing::Values(OrderCase{Order::InFirst, true}, OrderCase{Order::OutFirst, true},
                      OrderCase{Order::InFirst, false}, OrderCase{Order::OutFirst, false}),
    [](const auto& info) {
      // Both parts are needed, since each order occurs twice in the list and GoogleTest requires
      // unique test names.
      return std::string(orderName(info.param.order)) +
             (info.param.connectOnFirst ? "ConnectOnFirst" : "ConnectOnSecond");
    });

// ---------------------------------------------------------------------------------------------
// Profiles that one of the ports must refuse, and some it must accept.

struct ProfileCase {
  // Becomes part of the test name, so it must be unique in the table and hold only characters
  // GoogleTest allows there.
  const char* name;
  const char* key;
  const char* value;  // nullptr: key removed
  RTC::ReturnCode_t expected;
};

// Each row changes one property of an otherwise acceptable profile, so a refusal can be put down
// to that key. The 11 rows run in both orders, which makes 22 tests. Periodic subscription is
// refused in both although the input port lists it among its types, as the output port does not.
const ProfileCase profileCases[] = {
    {"OtherInterfaceType", "dataport.interface_type", "shared_memory", RTC::BAD_PARAMETER},
    {"PullDataflow", "dataport.dataflow_type", "pull", RTC::BAD_PARAMETER},
    {"PeriodicSubscription", "dataport.subscription_type", "periodic", RTC::BAD_PARAMETER},
    {"BufferLengthZero", "dataport.buffer.length", "0", RTC::BAD_PARAMETER},
    {"BufferLengthText", "dataport.buffer.length", "eight", RTC::BAD_PARAMETER},
    {"BufferLengthHuge", "dataport.buffer.length", "100000000", RTC::BAD_PARAMETER},
    {"UnknownFullPolicy", "dataport.buffer.write.full_policy", "drop", RTC::BAD_PARAMETER},
    {"NegativeTimeout", "dataport.buffer.write.timeout", "-1", RTC::BAD_PARAMETER},
    {"UnsupportedEndian", "dataport.serializer.cdr.endian", "middle", RTC::BAD_PARAMETER},
    {"NewSubscription", "dataport.subscription_type", "new", RTC::RTC_OK},
    {"BufferSettings", "dataport.buffer.length", "3", RTC::RTC_OK},
};

struct ProfileParam {
  ProfileCase profile;
  Order order;
};

void PrintTo(const ProfileParam& p, std::ostream* os) {
  *os << p.profile.name << orderName(p.order);
}

class ConnectProfiles : public StringPortFixture,
                        public ::testing::WithParamInterface<ProfileParam> {};

// A refused connect must leave neither connector nor stored profile on either port, whichever of
// them refuses. An accepted one must leave exactly one of each and deliver a sample.
TEST_P(ConnectProfiles, RefusesWithNothingLeftOrConnects) {
  const ProfileCase& c = GetParam().profile;
  RTC::ConnectorProfile profile;
  // The case's key is laid over the tool's properties; a null value would take the key out
  // instead.
  const RTC::ReturnCode_t rc =
      connect(GetParam().order, withProperty(toolProperties(), c.key, c.value), profile);
  ASSERT_EQ(rc, c.expected);

  // Counts are absolute, which works because each parameter gets a new fixture and makes one
  // connect.
  const int expectedConnectors = c.expected == RTC::RTC_OK ? 1 : 0;
  EXPECT_EQ(m_in->connectorCount(), expectedConnectors);
  EXPECT_EQ(m_out->connectorCount(), expectedConnectors);
  for (RTC::PortBase* port :
       {static_cast<RTC::PortBase*>(m_in.get()), static_cast<RTC::PortBase*>(m_out.get())}) {
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    EXPECT_EQ(static_cast<int>(list->length()), expectedConnectors) << port->getName();
  }
  if (c.expected == RTC::RTC_OK) {
    ASSERT_TRUE(write(1, "accepted"));
    // A new connection's own thread delivers it, after the write has returned.
    ASSERT_TRUE(waitUntil([&] { return m_in->read(); }, std::chrono::seconds(5)));
    EXPECT_STREQ(m_received.data.in(), "accepted");
  }
}

// Builds the product of table rows and orders: a new row in profileCases gets both orders without
// further changes here.
std::vector<ProfileParam> profileParams() {
  std::vector<ProfileParam> params;
  for (const ProfileCase& c : profileCases) {
    for (Order order : {Order::InFirst, Order::OutFirst}) {
      params.push_back({c, order});
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Ports, ConnectProfiles, ::testing::ValuesIn(profileParams()),
                         [](const auto& info) {
                           return std::string(info.param.profile.name) +
                                  orderName(info.param.order);
                         });

// ---------------------------------------------------------------------------------------------
// The data type a profile names, for each sample type.

template <class Case>
class ConnectDataType : public DataPortFixture<Case> {};
// Runs each TYPED_TEST of this suite once for each type in SampleTypes. The base class depends on
// the template parameter, so the tests must reach its members through this->.
TYPED_TEST_SUITE(ConnectDataType, SampleTypes);

/// The repository ID of the type with the given short name.
std::string idOf(const std::string& shortName) {
  // For example, "TimedLong" gives "IDL:RTC/TimedLong:1.0".
  return "IDL:RTC/" + shortName + ":1.0";
}

// A port takes its own type by repository ID or short name, or a profile that names none, and
// refuses every other type: the other types here and one whose name is close to its own.
TYPED_TEST(ConnectDataType, OnlyTheTypesOwnNamesConnect) {
  using Traits = typename TestFixture::Traits;
  struct Case {
    std::string dataType;  // empty: key removed
    bool connects;
  };
  std::vector<Case> cases = {{Traits::repositoryId, true},
                             {Traits::name, true},
                             {"", true},
                             {idOf(Traits::neighbour), false},
                             {Traits::neighbour, false}};
  // Adds the other sample types under both spellings. For one of the three types named here, the
  // five fixed cases and two for each of the other two make nine, each tried in both orders.
  for (const std::string other :
       {SampleTraits<RTC::TimedString>::name, SampleTraits<RTC::TimedLong>::name,
        SampleTraits<RTC::TimedDoubleSeq>::name}) {
    // The port's own type is skipped, since the list already expects it to connect and a second
    // entry would demand a refusal.
    if (other != Traits::name) {
      cases.push_back({idOf(other), false});
      cases.push_back({other, false});
    }
  }
  // Goes up before each write, so every accepted connection carries a new value and a sample left
  // from an earlier round cannot pass the check.
  CORBA::ULong sec = 0;
  for (const Case& c : cases) {
    for (Order order : {Order::InFirst, Order::OutFirst}) {
      // All combinations run inside one test, so the trace tells which type and order a failure
      // belongs to.
      SCOPED_TRACE("\"" + c.dataType + "\" " + orderName(order));
      RTC::ConnectorProfile profile;
      const RTC::ReturnCode_t rc =
          this->connect(order,
                        withProperty(this->caseProperties(), "dataport.data_type",
                                     c.dataType.empty() ? nullptr : c.dataType.c_str()),
                        profile);
      ASSERT_EQ(rc, c.connects ? RTC::RTC_OK : RTC::BAD_PARAMETER);
      EXPECT_EQ(this->m_in->connectorCount(), c.connects ? 1 : 0);
      EXPECT_EQ(this->m_out->connectorCount(), c.connects ? 1 : 0);
      if (c.connects) {
        ASSERT_TRUE(this->write(++sec));
        ASSERT_TRUE(this->m_in->read());
        this->expectReceived(sec);
        // Removed at once because the next round again expects a count of exactly 0 or 1.
        ASSERT_EQ(this->m_out->disconnect(profile.connector_id.in()), RTC::RTC_OK);
      }
    }
  }
}

// Both ends must publish the full repository ID, not the short name, and list the connection under
// the id that connect returned.
TYPED_TEST(ConnectDataType, BothPortsPublishTheTypesRepositoryId) {
  using Traits = typename TestFixture::Traits;
  const std::string id = this->connectOrFail();
  for (RTC::PortBase* port : {static_cast<RTC::PortBase*>(this->m_in.get()),
                              static_cast<RTC::PortBase*>(this->m_out.get())}) {
    RTC::PortProfile_var profile = port->get_port_profile();
    EXPECT_EQ(stringValue(profile->properties, "dataport.data_type"), Traits::repositoryId)
        << port->getName();
    ASSERT_EQ(profile->connector_profiles.length(), 1u);
    EXPECT_STREQ(profile->connector_profiles[0].connector_id.in(), id.c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// Disconnecting.

struct DisconnectCase {
  Order order;
  bool onInPort;
};

void PrintTo(const DisconnectCase& c, std::ostream* os) {
  *os << orderName(c.order) << (c.onInPort ? " on in" : " on out");
}

class Disconnect : public StringPortFixture,
                   public ::testing::WithParamInterface<DisconnectCase> {};

// One call on either port must reach the other through the chain, so that neither keeps a
// connector or a stored profile.
TEST_P(Disconnect, FromEitherSideRemovesBothSides) {
  const std::string id = connectOrFail(GetParam().order);
  RTC::PortBase& side = GetParam().onInPort ? static_cast<RTC::PortBase&>(*m_in)
                                            : static_cast<RTC::PortBase&>(*m_out);
  EXPECT_EQ(side.disconnect(id.c_str()), RTC::RTC_OK);
  EXPECT_EQ(m_in->connectorCount(), 0);
  EXPECT_EQ(m_out->connectorCount(), 0);
  // The profiles are checked apart from the connector counts, so a profile left behind after its
  // connector went would show.
  RTC::ConnectorProfileList_var inList = m_in->get_connector_profiles();
  RTC::ConnectorProfileList_var outList = m_out->get_connector_profiles();
  EXPECT_EQ(inList->length() + outList->length(), 0u);

  // The id is unknown by now, and a repeated disconnect must say so instead of succeeding again.
  // notify_disconnect is the step a port receives from its peer, so it is called directly as well.
  EXPECT_EQ(side.disconnect(id.c_str()), RTC::BAD_PARAMETER);
  EXPECT_EQ(m_in->notify_disconnect(id.c_str()), RTC::BAD_PARAMETER);
  EXPECT_FALSE(write(1, "nobody listens")) << "no connection: the write cannot succeed";
}

INSTANTIATE_TEST_SUITE_P(Ports, Disconnect,
                         ::testing::Values(DisconnectCase{Order::InFirst, true},
                                           DisconnectCase{Order::InFirst, false},
                                           DisconnectCase{Order::OutFirst, true},
                                           DisconnectCase{Order::OutFirst, false}),
                         [](const auto& info) {
                           return std::string(orderName(info.param.order)) +
                                  (info.param.onInPort ? "OnInPort" : "OnOutPort");
                         });

using ConnectPorts = StringPortFixture;

// One output port feeds two input ports here. disconnect_all on the output port has to tell both
// peers, not just empty its own list.
TEST_F(ConnectPorts, DisconnectAllReachesEveryPeer) {
  // Declared before the port that is bound to it, so that it is destroyed after the port.
  RTC::TimedString secondValue;
  RTC::InPort<RTC::TimedString> second("second", secondValue);
  ASSERT_TRUE(second.activate(orb(), rootPoa()));
  const std::string first = connectOrFail();
  RTC::ConnectorProfile profile =
      makeProfile({m_out->getPortRef(), second.getPortRef()}, toolProperties());
  ASSERT_EQ(m_out->connect(profile), RTC::RTC_OK);
  EXPECT_NE(first, std::string(profile.connector_id.in())) << "connector ids must be unique";
  EXPECT_EQ(m_out->connectorCount(), 2);

  EXPECT_EQ(m_out->disconnect_all(), RTC::RTC_OK);
  EXPECT_EQ(m_out->connectorCount(), 0);
  EXPECT_EQ(m_in->connectorCount(), 0);
  EXPECT_EQ(second.connectorCount(), 0);
}

TEST_F(ConnectPorts, AGivenConnectorIdIsKeptAndCannotBeUsedTwice) {
  // The id is set before connect(), which makes up a fresh one only when the caller gives none.
  RTC::ConnectorProfile profile = makeProfile(ports(Order::OutFirst), toolProperties());
  profile.connector_id = "chosen-by-caller";
  ASSERT_EQ(m_out->connect(profile), RTC::RTC_OK);
  EXPECT_STREQ(profile.connector_id.in(), "chosen-by-caller");

  // A new profile is built because connect() has already written its results into the first one.
  // Only the id is then repeated, and the refusal must leave the first connection in place.
  RTC::ConnectorProfile again = makeProfile(ports(Order::OutFirst), toolProperties());
  again.connector_id = "chosen-by-caller";
  EXPECT_EQ(m_out->connect(again), RTC::BAD_PARAMETER);
  EXPECT_EQ(m_in->connectorCount(), 1);
  EXPECT_EQ(m_out->connectorCount(), 1);
}

// What a peer can make the port hold is bounded: a connect beyond a bound is refused on either
// side of the chain and leaves nothing on either port.
TEST_F(ConnectPorts, ConnectsBeyondThePortsBoundsAreRefusedAndLeaveNothing) {
  RTC::PortLimits limits;
  // Only the input port's bound is lowered, so for the connection count the refusal has to come
  // from that port both when it starts the chain and when it ends it.
  limits.maxConnections = 3;
  m_in->setLimits(limits);
  // Fills the bound exactly, with rounds 0 and 2 starting at the output port and round 1 at the
  // input port.
  for (int i = 0; i < 3; ++i) {
    connectOrFail(i % 2 == 0 ? Order::OutFirst : Order::InFirst);
  }
  PropertyList many = toolProperties();
  // The loop includes 64, so it adds 65 properties, extra.0 to extra.64, to the tool's own.
  for (int i = 0; i <= 64; ++i) {
    many.emplace_back("extra." + std::to_string(i), "x");
  }
  struct Case {
    const char* name;
    PropertyList properties;
    std::size_t maxConnections;
  };
  // The last three cases allow 10 connections while three exist. There is room for a fourth, so
  // the refusal must come from the property count or the size and not from the connection bound.
  const Case cases[] = {
      {"a connection beyond port.max_connections", toolProperties(), 3},
      {"more properties than port.max_connector_properties", many, 10},
      {"a value larger than port.max_connector_bytes",
       withProperty(toolProperties(), "extra", std::string(9000, 'v').c_str()), 10},
      {"a name larger than port.max_connector_bytes",
       withProperty(toolProperties(), std::string(9000, 'n'), "x"), 10},
  };
  for (const Case& c : cases) {
    limits.maxConnections = c.maxConnections;
    m_in->setLimits(limits);
    for (Order order : {Order::InFirst, Order::OutFirst}) {
      RTC::ConnectorProfile profile;
      EXPECT_EQ(connect(order, c.properties, profile), RTC::BAD_PARAMETER)
          << c.name << ' ' << orderName(order);
      // Three is the number made before the loop: a refused connect must neither add a connector
      // nor push out an earlier one.
      EXPECT_EQ(m_in->connectorCount(), 3) << c.name;
      EXPECT_EQ(m_out->connectorCount(), 3) << c.name;
      RTC::ConnectorProfileList_var inList = m_in->get_connector_profiles();
      RTC::ConnectorProfileList_var outList = m_out->get_connector_profiles();
      EXPECT_EQ(inList->length(), 3u) << c.name;
      EXPECT_EQ(outList->length(), 3u) << c.name;
    }
  }
  ASSERT_TRUE(write(1, "still flows"));
  EXPECT_TRUE(m_in->read());
}

// A port with thousands of connections (port.max_connections allows them; scripts connect with
// only the input port in the profile) is emptied well within a stop's 10 s, and removing
// connectors leaves the others as they were, in their order.
TEST_F(ConnectPorts, ThousandsOfConnectionsAreRemovedInTimeAndTheRestStayAsTheyWere) {
  constexpr int Connections = 8000;
  RTC::PortLimits limits;
  // Set to exactly the number made below, so the last connect still fits and the bound itself does
  // not interfere.
  limits.maxConnections = Connections;
  m_in->setLimits(limits);
  std::vector<std::string> ids;
  std::vector<std::string> labels;
  for (int i = 0; i < Connections; ++i) {
    // Each connection stores its own number, so the later check can tell that an id still has the
    // properties it was made with.
    labels.push_back(std::to_string(i));
    RTC::ConnectorProfile profile =
        makeProfile({m_in->getPortRef()},
                    withProperty(toolProperties(), "tolvan.test.label", labels.back().c_str()));
    ASSERT_EQ(m_in->connect(profile), RTC::RTC_OK);
    ids.emplace_back(profile.connector_id.in());
  }
  for (const char* where : {"first", "middle", "last"}) {
    // Chosen by the first letter and worked out from the current size. From 8000 entries, index 0
    // goes first, then 7999 / 2 = 3999, then 7997, the last of the 7998 left. That leaves 7997.
    const std::size_t at = where[0] == 'f' ? 0 : where[0] == 'm' ? ids.size() / 2 : ids.size() - 1;
    ASSERT_EQ(m_in->disconnect(ids[at].c_str()), RTC::RTC_OK) << where;
    // The expected ids and labels are erased together at the same index, or the comparison by
    // position below would drift apart.
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
    labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(at));
  }
  RTC::ConnectorProfileList_var list = m_in->get_connector_profiles();
  ASSERT_EQ(list->length(), ids.size());
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    // Compared by position: a removal that moved the last connector into the gap would fail here.
    ASSERT_EQ(ids[i], list[i].connector_id.in()) << "at " << i;
    ASSERT_EQ(list[i].ports.length(), 1u);
    ASSERT_EQ(stringValue(list[i].properties, "tolvan.test.label"), labels[i]);
  }

  // Times only disconnect_all, not the connects before it. The steady clock does not jump when the
  // system time is set.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m_in->disconnect_all(), RTC::RTC_OK);
  if (!UnderThreadSanitizer) {  // the checker slows every removal far beyond a stop's pace
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  EXPECT_EQ(m_in->connectorCount(), 0);
}

// A peer that connects again and again with a profile the ports refuse must not fill the disk:
// each connect has a new id, but refusals are one kind of message per port.
TEST_F(ConnectPorts, RefusedConnectsInAFloodWriteABoundedLog) {
  TempDir dir("connect-log");
  const std::filesystem::path logFile = dir / "flood.log";
  logWarningsTo(logFile);

  PropertyList many = toolProperties();
  for (int i = 0; i <= 64; ++i) {
    many.emplace_back("extra." + std::to_string(i), "x");
  }
  // Two kinds of refusal: too many properties, and a data type that these string ports do not
  // take.
  const PropertyList refused[] = {
      many, withProperty(toolProperties(), "dataport.data_type", "IDL:RTC/TimedLong:1.0")};
  constexpr int Rounds = 200;
  for (int i = 0; i < Rounds; ++i) {
    for (const PropertyList& properties : refused) {
      RTC::ConnectorProfile profile;
      // Alternating the order lets both ports start the chain. Over 200 rounds of two profiles
      // this makes 400 refused connects.
      ASSERT_EQ(connect(i % 2 == 0 ? Order::InFirst : Order::OutFirst, properties, profile),
                RTC::BAD_PARAMETER);
    }
  }
  // Closed before it is read, so the counts below cover what the logger wrote for the whole run.
  RTC::detail::Logger::instance().close();

  int refusals = 0;
  int summaries = 0;
  std::ifstream in(logFile);
  for (std::string line; std::getline(in, line);) {
    refusals += line.find(" refused: ") != std::string::npos ? 1 : 0;
    summaries += line.find("suppressed ") != std::string::npos ? 1 : 0;
  }
  // A few kinds (per port and check), each written at most ten times in a window.
  EXPECT_GT(refusals, 0);
  // Room for six kinds of message at ten each, far below the 400 lines that one per refusal would
  // give.
  EXPECT_LE(refusals, 60) << "of " << 2 * Rounds << " refused connects";
  // At least one summary must appear, so that the log tells a reader that messages were held back.
  EXPECT_GT(summaries, 0);
}

/// A port that publishes nothing: an output port connected to it has no endpoint to push to.
class SilentPort : public RTC::PortBase {
public:
  SilentPort() : RTC::PortBase("silent") {}
  // Deactivated while the overrides below still exist. Once this destructor has finished, a late
  // call could no longer be dispatched to them.
  ~SilentPort() override { deactivate(); }

protected:
  // Reports success without adding an endpoint to the profile, so the chain goes on and the output
  // port is the one that finds nothing to use.
  RTC::ReturnCode_t publishInterfaces(RTC::ConnectorProfile&) override { return RTC::RTC_OK; }
  // Accepts as well, so the failure in this test can only come from the output port.
  RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile&) override {
    return RTC::RTC_OK;
  }
  void unsubscribeInterfaces(const RTC::ConnectorProfile&) override {}
};

TEST_F(ConnectPorts, AFailureLateInTheChainLeavesNoPortConnected) {
  SilentPort silent;
  ASSERT_TRUE(silent.activate(orb(), rootPoa()));
  // Out first: the output port fails to subscribe after the silent port stored the connector,
  // so it must tell the silent port to drop it. Silent first: the failure comes back to it.
  const std::vector<std::vector<RTC::PortService_ptr>> orders = {
      {m_out->getPortRef(), silent.getPortRef()}, {silent.getPortRef(), m_out->getPortRef()}};
  for (const auto& members : orders) {
    RTC::ConnectorProfile profile = makeProfile(members, toolProperties());
    // Called on the first member, so the chain runs in the order listed. Both orders must give the
    // caller the same error and the same empty ports.
    EXPECT_EQ(profile.ports[0]->connect(profile), RTC::BAD_PARAMETER);
    RTC::ConnectorProfileList_var silentList = silent.get_connector_profiles();
    RTC::ConnectorProfileList_var outList = m_out->get_connector_profiles();
    EXPECT_EQ(silentList->length(), 0u);
    EXPECT_EQ(outList->length(), 0u);
    EXPECT_EQ(m_out->connectorCount(), 0);
  }
}

TEST_F(ConnectPorts, PortProfilesPublishTheDataPortPropertiesAsStrings) {
  // Renamed before the connection is made; the end of the test checks that the published profile
  // carries the new name.
  m_in->setName("Tolvan0.in");
  const std::string id = connectOrFail();
  struct Expected {
    RTC::PortBase* port;
    const char* portType;
    const char* subscriptionType;
  };
  for (const Expected& e : {Expected{m_in.get(), "DataInPort", "flush,new,periodic"},
                            Expected{m_out.get(), "DataOutPort", "flush,new"}}) {
    RTC::PortProfile_var profile = e.port->get_port_profile();
    const SDOPackage::NVList& props = profile->properties;
    EXPECT_EQ(stringValue(props, "port.port_type"), e.portType);
    EXPECT_EQ(stringValue(props, "dataport.interface_type"), "corba_cdr");
    EXPECT_EQ(stringValue(props, "dataport.dataflow_type"), "push");
    EXPECT_EQ(stringValue(props, "dataport.subscription_type"), e.subscriptionType);
    EXPECT_TRUE(nonStringValues(props).empty());
    // Two references to one object may be different pointers, so they are compared with
    // _is_equivalent.
    EXPECT_TRUE(profile->port_ref->_is_equivalent(e.port->getPortRef()));
    EXPECT_EQ(profile->interfaces.length(), 0u);
    ASSERT_EQ(profile->connector_profiles.length(), 1u);
    EXPECT_STREQ(profile->connector_profiles[0].connector_id.in(), id.c_str());
  }
  RTC::PortProfile_var inProfile = m_in->get_port_profile();
  EXPECT_STREQ(inProfile->name.in(), "Tolvan0.in");
}

TEST_F(ConnectPorts, OutPortOffersBothByteOrdersWhenTheProfileNamesNone) {
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect(Order::OutFirst, toolProperties(), profile), RTC::RTC_OK);
  EXPECT_EQ(stringValue(profile.properties, "dataport.serializer.cdr.endian"), "little,big");

  // A profile that names an order keeps it.
  RTC::ConnectorProfile big;
  // A second connection between the same two ports, with its own profile, so the first one's
  // filled-in value cannot reach it.
  ASSERT_EQ(connect(Order::OutFirst,
                    withProperty(toolProperties(), "dataport.serializer.cdr.endian", "big"), big),
            RTC::RTC_OK);
  EXPECT_EQ(stringValue(big.properties, "dataport.serializer.cdr.endian"), "big");
}

// ---------------------------------------------------------------------------------------------
// A peer port that answers notify_connect with a profile of its own making.

// Whether a put of a well-formed sample on endpoint is accepted.
bool acceptsPut(OpenRTM::InPortCdr_ptr endpoint) {
  // A nil reference counts as not accepting, so a caller that wants to prove an endpoint is gone
  // must first check that it had one.
  if (CORBA::is_nil(endpoint)) {
    return false;
  }
  OpenRTM::CdrData data;
  RTC::detail::CdrCodec<RTC::TimedString>::encode(timedString(1, "unread"), true, data);
  try {
    // An endpoint that no longer exists answers with a CORBA system exception and not with a port
    // status. Both count as not accepted.
    return endpoint->put(data) == OpenRTM::PORT_OK;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

void setAnswerString(RTC::ConnectorProfile& profile, const std::string& name,
                     const std::string& value) {
  // Appends without looking for the name, so calling it twice with one name leaves two entries;
  // the "one key twice" case relies on that. Growing the sequence keeps its earlier elements, and
  // n is the index of the new one.
  const CORBA::ULong n = profile.properties.length();
  profile.properties.length(n + 1);
  profile.properties[n].name = name.c_str();
  profile.properties[n].value <<= value.c_str();
}

struct HostileAnswer {
  const char* name;
  // Changes the profile the peer received and gives the return code the peer answers with.
  std::function<RTC::ReturnCode_t(RTC::ConnectorProfile&)> answer;
  // Only adds to the profile: a first port may answer connect() so, as it stores nothing here.
  bool onlyAdds = false;
};

// The chain's answer must bring back everything that was sent; a port that changes it, or makes
// the profile too large to read back, fails the connect, and the endpoint published for it goes
// at once, whichever end of the chain the peer is on.
TEST_F(ConnectPorts, AnAnswerThatChangesTheRequestFailsTheConnectAndLeavesNoEndpoint) {
  TempDir dir("connect-hostile");
  const std::filesystem::path logFile = dir / "hostile.log";
  logWarningsTo(logFile);

  // This connection stays up throughout. It supplies the id that one case steals, and each round
  // must end with it as the only connector left.
  const std::string live = connectOrFail(Order::InFirst);
  // Makes the same change with a chosen return code, so the port must handle the changed id both
  // on success and on failure.
  const auto evilId = [](RTC::ReturnCode_t rc) {
    return [rc](RTC::ConnectorProfile& p) {
      p.connector_id = "evil-1";
      return rc;
    };
  };
  const HostileAnswer answers[] = {
      {"connector id changed, RTC_OK", evilId(RTC::RTC_OK)},
      {"connector id changed, RTC_ERROR", evilId(RTC::RTC_ERROR)},
      {"connector id of a live connection",
       [&live](RTC::ConnectorProfile& p) {
         p.connector_id = live.c_str();
         return RTC::RTC_OK;
       }},
      {"name changed",
       [](RTC::ConnectorProfile& p) {
         p.name = "other";
         return RTC::RTC_OK;
       }},
      {"our endpoint replaced",
       [](RTC::ConnectorProfile& p) {
         for (CORBA::ULong i = 0; i < p.properties.length(); ++i) {
           if (std::strcmp(p.properties[i].name.in(), "dataport.corba_cdr.inport_ior") == 0) {
             p.properties[i].value <<= "IOR:000000";
           }
         }
         return RTC::RTC_OK;
       }},
      {"a property dropped",
       [](RTC::ConnectorProfile& p) {
         p.properties.length(p.properties.length() - 1);
         return RTC::RTC_OK;
       }},
      {"5000 nil ports",
       [](RTC::ConnectorProfile& p) {
         p.ports.length(p.ports.length() + 5000);
         return RTC::RTC_OK;
       }},
      {"2000 port references",
       [](RTC::ConnectorProfile& p) {
         const CORBA::ULong n = p.ports.length();
         p.ports.length(n + 2000);
         for (CORBA::ULong i = n; i < n + 2000; ++i) {
           // The sequence takes over the reference assigned to it, so each element needs a
           // duplicate of its own or one reference would be released many times.
           p.ports[i] = RTC::PortService::_duplicate(p.ports[0]);
         }
         return RTC::RTC_OK;
       }},
      {"100 properties of 9000 bytes",
       [](RTC::ConnectorProfile& p) {
         for (int i = 0; i < 100; ++i) {
           setAnswerString(p, "hostile." + std::to_string(i), std::string(9000, 'x'));
         }
         return RTC::RTC_OK;
       },
       true},
      {"a key of 200000 levels",
       [](RTC::ConnectorProfile& p) {
         std::string deep = "a";
         // Starts at 1 because "a" is already the first level. The result has 200000 levels in
         // 399999 characters.
         for (int i = 1; i < 200000; ++i) {
           deep += ".a";
         }
         setAnswerString(p, deep, "x");
         return RTC::RTC_OK;
       },
       true},
      {"one key twice",
       [](RTC::ConnectorProfile& p) {
         // This also only adds, but it is not marked so: a repeated key must be refused even when
         // the peer comes first.
         setAnswerString(p, "hostile.twice", "1");
         setAnswerString(p, "hostile.twice", "2");
         return RTC::RTC_OK;
       }},
  };
  for (const HostileAnswer& c : answers) {
    for (const bool peerFirst : {false, true}) {
      const std::string what = std::string(c.name) + (peerFirst ? ", peer first" : ", peer last");
      // The holder takes over the new servant's first reference and drops it when the round ends.
      // A new peer for each round means seen() shows this round's request.
      PortableServer::Servant_var<HostilePort> peer(new HostilePort(c.answer));
      peer->activate(rootPoa());
      RTC::ConnectorProfile profile = makeProfile(
          peerFirst ? std::vector<RTC::PortService_ptr>{peer->ref(), m_in->getPortRef()}
                    : std::vector<RTC::PortService_ptr>{m_in->getPortRef(), peer->ref()},
          toolProperties());
      // Always called on the input port. With the peer first, the port has to pass the call on to
      // it and take the result back as the answer.
      const RTC::ReturnCode_t rc = m_in->connect(profile);
      if (peerFirst && c.onlyAdds && rc == RTC::RTC_OK) {
        // Made by the protocol's rules; what the answer added is not ours to keep.
        RTC::ConnectorProfile_var made = m_in->get_connector_profile(profile.connector_id.in());
        // The request's own properties plus the two endpoint entries the input port adds. Anything
        // the peer put in would raise the count.
        EXPECT_EQ(made->properties.length(), toolProperties().size() + 2) << what;
        EXPECT_EQ(m_in->disconnect(profile.connector_id.in()), RTC::RTC_OK) << what;
        peer->deactivate();
        continue;
      }
      // The exact code is left open, because the peer itself returns different ones in these
      // cases.
      EXPECT_NE(rc, RTC::RTC_OK) << what;

      EXPECT_EQ(m_in->connectorIds(), std::vector<std::string>{live}) << what;
      RTC::ConnectorProfileList_var list = m_in->get_connector_profiles();
      ASSERT_EQ(list->length(), 1u) << what;
      EXPECT_STREQ(list[0].connector_id.in(), live.c_str()) << what;
      // Taken from the profile the peer received, as the caller's copy may not hold the endpoint
      // after a failure. The nil check matters: acceptsPut returns false for nil, so without it
      // the next line would pass with no endpoint ever published.
      OpenRTM::InPortCdr_var endpoint = endpointOf(peer->seen());
      EXPECT_FALSE(CORBA::is_nil(endpoint)) << what << ": the peer saw no endpoint";
      EXPECT_FALSE(acceptsPut(endpoint)) << what << ": a put on the failed connection's endpoint";
      RTC::PortProfile_var portProfile = m_in->get_port_profile();  // still readable
      EXPECT_EQ(portProfile->connector_profiles.length(), 1u) << what;
      peer->deactivate();
    }
  }
  // Checked before the next write: a put accepted in one of the rounds above would have left its
  // sample here.
  EXPECT_TRUE(m_in->isEmpty()) << "a sample arrived on a connection that was not made";
  ASSERT_TRUE(write(1, "still flows"));
  EXPECT_TRUE(m_in->read());
  RTC::detail::Logger::instance().close();
  EXPECT_NE(readFile(logFile).find("not made: the answer changed the connector id"),
            std::string::npos)
      << readFile(logFile);
}

// What a peer adds is counted against what the request left of the bounds, not against what
// this port added itself: an honest connect near port.max_connector_bytes still succeeds.
TEST_F(ConnectPorts, AnAnswerMayAddWhatTheBoundsLeaveAfterTheRequest) {
  const PropertyList request =
      withProperty(toolProperties(), "tolvan.test.fill", std::string(5000, 'r').c_str());
  // Encodes the request to measure it as it would travel. The peer does not exist yet, so the
  // input port's reference fills both places.
  cdrMemoryStream encoded;
  makeProfile({m_in->getPortRef(), m_in->getPortRef()}, request) >>= encoded;
  const std::size_t left = RTC::PortLimits().maxConnectorBytes - encoded.bufSize();
  // The port's own endpoint entries take more than the margin below: counted, they would refuse.
  ASSERT_GT(left, 1000u);
  struct Case {
    std::size_t addedBytes;
    bool connects;
  };
  // One case on each side of the bound. The added property also costs its name and type, and the
  // peer's reference may differ in length, so 100 bytes are kept from the edge.
  for (const Case c : {Case{left - 100, true}, Case{left + 100, false}}) {
    PortableServer::Servant_var<HostilePort> peer(
        new HostilePort([&c](RTC::ConnectorProfile& p) {
          setAnswerString(p, "peer.endpoint", std::string(c.addedBytes, 'a'));
          return RTC::RTC_OK;
        }));
    peer->activate(rootPoa());
    RTC::ConnectorProfile profile = makeProfile({m_in->getPortRef(), peer->ref()}, request);
    const RTC::ReturnCode_t rc = m_in->connect(profile);
    EXPECT_EQ(rc == RTC::RTC_OK, c.connects) << c.addedBytes << " bytes added";
    EXPECT_EQ(m_in->connectorCount(), c.connects ? 1 : 0) << c.addedBytes;
    if (c.connects) {
      // Stored: the request as sent, then what the answer added.
      RTC::ConnectorProfileList_var list = m_in->get_connector_profiles();
      ASSERT_EQ(list->length(), 1u);
      EXPECT_EQ(stringValue(list[0].properties, "peer.endpoint").size(), c.addedBytes);
      EXPECT_EQ(stringValue(list[0].properties, "tolvan.test.fill").size(), 5000u);
      // The endpoint entry the port added itself is stored too, although it was not counted
      // against the peer's share.
      EXPECT_NE(findValue(list[0].properties, "dataport.corba_cdr.inport_ref"), nullptr);
      EXPECT_EQ(m_in->disconnect(profile.connector_id.in()), RTC::RTC_OK);
    }
    peer->deactivate();
  }
}

// ---------------------------------------------------------------------------------------------
// A peer in another process: connects to us by IOR, then vanishes without disconnecting.

TEST_F(ConnectPorts, PeerThatVanishedDoesNotKeepOurSideConnected) {
  TempDir dir("tolvan-connect");
  CORBA::String_var ior = orb()->object_to_string(m_in->getPortRef());
  ChildOptions options;
  options.pipeStdin = true;  // the peer waits for end of input before it exits
  ChildProcess peer({TOLVAN_DATAPORT_PEER, ior.in(), "1", "stay"}, dir.path(), options);

  // The peer's "written" shows that it has connected and sent, so the connector count below is not
  // read too early.
  ASSERT_TRUE(
      waitUntil([&] { return peer.stdoutText().find("written") != std::string::npos; }, Deadline))
      << peer.stdoutText() << peer.stderrText();
  ASSERT_EQ(m_in->connectorCount(), 1) << peer.stdoutText();
  const std::string id = m_in->connectorIds().front();

  // SIGKILL cannot be caught, so the peer has no chance to disconnect and our port still holds the
  // connector.
  const std::optional<int> status = peer.stop(SIGKILL, Deadline);
  ASSERT_TRUE(status.has_value());

  // The peer can no longer be told, yet the call must succeed and clear our side; otherwise a dead
  // peer would occupy the port for good.
  EXPECT_EQ(m_in->disconnect(id.c_str()), RTC::RTC_OK);
  EXPECT_EQ(m_in->connectorCount(), 0);
  RTC::ConnectorProfileList_var list = m_in->get_connector_profiles();
  EXPECT_EQ(list->length(), 0u);
}

}  // namespace
}  // namespace tolvan::test
