// SPDX-License-Identifier: Apache-2.0
// Samples through real connections: order, full buffers, byte orders, disconnects, other processes.
#include "DataPortFixture.h"

#include <rtm/detail/CdrCodec.h>
#include <rtm/PortBase.h>

#include "ChildProcess.h"
#include "LoopbackPeers.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;
// Upper bound for waits on something that should happen. The waits end as soon as it does, so a
// generous value costs time only when a test is about to fail.
constexpr auto Deadline = 20s;

// Uses the library's own codec, so a comparison against this result checks which byte order a port
// chose and that the payload is whole, not the CDR layout itself.
Bytes encode(const RTC::TimedString& sample, bool little) {
  OpenRTM::CdrData data;
  RTC::detail::CdrCodec<RTC::TimedString>::encode(sample, little, data);
  return Bytes(data.get_buffer(), data.get_buffer() + data.length());
}

/// Reads everything waiting on the port; the time stamps in order.
std::vector<CORBA::ULong> drain(RTC::InPort<RTC::TimedString>& port, RTC::TimedString& value) {
  // The stamps are taken from value after each read, so value must be the variable the port was
  // constructed with. When the loop ends it still holds the last sample read, which callers go on
  // to check.
  std::vector<CORBA::ULong> secs;
  while (!port.isEmpty()) {
    EXPECT_TRUE(port.read()) << "isEmpty said a sample was waiting";
    secs.push_back(value.tm.sec);
  }
  return secs;
}

using InPortFlow = StringPortFixture;

/// The data path of each sample type, over connections in either byte order.
template <class Case>
class InPortData : public DataPortFixture<Case> {};
TYPED_TEST_SUITE(InPortData, SampleTypesInBothOrders);

TYPED_TEST(InPortData, SamplesArriveInOrderAndReadWithoutDataLeavesTheValue) {
  this->connectOrFail();
  EXPECT_TRUE(this->m_in->isEmpty());
  EXPECT_FALSE(this->m_in->isNew());
  for (CORBA::ULong sec = 1; sec <= 10; ++sec) {
    ASSERT_TRUE(this->write(sec));
  }
  EXPECT_TRUE(this->m_in->isNew());
  EXPECT_EQ(this->drainChecked(), (std::vector<CORBA::ULong>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(this->m_in->isNew());
  EXPECT_FALSE(this->m_in->read());
  this->expectReceived(10);
}

TYPED_TEST(InPortData, SampleSeenByIsEmptyIsReadAfterADisconnect) {
  const std::string id = this->connectOrFail();
  ASSERT_TRUE(this->write(4));
  ASSERT_FALSE(this->m_in->isEmpty());
  ASSERT_EQ(this->m_out->disconnect(id.c_str()), RTC::RTC_OK);
  ASSERT_EQ(this->m_in->connectorCount(), 0);
  ASSERT_TRUE(this->m_in->read());
  this->expectReceived(4);
  EXPECT_FALSE(this->m_in->read());
  EXPECT_TRUE(this->m_in->isEmpty());
}

// ---------------------------------------------------------------------------------------------
// A full buffer, by the connector's policy: what the writer is told and what the reader gets.

struct FullCase {
  const char* name;
  const char* policy;                         // nullptr: not named, the port's default (refuse)
  const char* timeout;                        // nullptr: not named
  std::vector<OpenRTM::PortStatus> statuses;  // for writes 1..5 into a buffer of 3
  // What is left to read after the five writes. A refusing or blocking buffer keeps the oldest
  // three, an overwriting one the newest three.
  std::vector<CORBA::ULong> received;
};

// Nobody reads while the five writes run, so writes 4 and 5 meet a full buffer in each row. With
// "overwrite" write 4 pushes out 1 and write 5 pushes out 2, leaving 3, 4, 5. With "block" each of
// the two waits out its 0.02 s and is then turned away, leaving 1, 2, 3.
const FullCase fullCases[] = {
    {"Default",
     nullptr,
     nullptr,
     {OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::BUFFER_FULL,
      OpenRTM::BUFFER_FULL},
     {1, 2, 3}},
    {"DoNothing",
     "do_nothing",
     nullptr,
     {OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::BUFFER_FULL,
      OpenRTM::BUFFER_FULL},
     {1, 2, 3}},
    {"Overwrite",
     "overwrite",
     nullptr,
     {OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK},
     {3, 4, 5}},
    {"Block",
     "block",
     "0.02",
     {OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::PORT_OK, OpenRTM::BUFFER_TIMEOUT,
      OpenRTM::BUFFER_TIMEOUT},
     {1, 2, 3}},
};

TYPED_TEST(InPortData, AFullBufferTellsTheWriterAndLosesNothingItAccepted) {
  for (const FullCase& c : fullCases) {
    SCOPED_TRACE(c.name);
    PropertyList props = withProperty(this->caseProperties(), "dataport.buffer.length", "3");
    props = withProperty(props, "dataport.buffer.write.full_policy", c.policy);
    props = withProperty(props, "dataport.buffer.write.timeout", c.timeout);
    const std::string id = this->connectOrFail(Order::OutFirst, props);

    std::vector<OpenRTM::PortStatus> statuses;
    for (CORBA::ULong sec = 1; sec <= 5; ++sec) {
      const bool ok = this->write(sec);
      const std::vector<OpenRTM::PortStatus> list = this->m_out->getStatusList();
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(ok, list[0] == OpenRTM::PORT_OK);
      statuses.push_back(list[0]);
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(this->drainChecked(), c.received);
    EXPECT_TRUE(this->write(6)) << "room again";
    EXPECT_EQ(this->drainChecked(), std::vector<CORBA::ULong>{6});
    ASSERT_EQ(this->m_out->disconnect(id.c_str()), RTC::RTC_OK);
  }
}

struct PortDefaultCase {
  const char* name;
  bool writeBlock;
  OpenRTM::PortStatus third;  // status of the third write into a port buffer of 2
};

void PrintTo(const PortDefaultCase& c, std::ostream* os) {
  *os << c.name;
}

// Built on OrbFixture because the test needs an input port with its own constructor arguments, not
// a ready-made one.
class InPortDefaults : public OrbFixture, public ::testing::WithParamInterface<PortDefaultCase> {};

TEST_P(InPortDefaults, ConstructorSettingsApplyWhenTheProfileNamesNone) {
  RTC::TimedString received;
  RTC::TimedString sent;
  // The buffer length of 2 makes the third write the first one without room. Both ports are
  // declared after the variables they are bound to, so they are destroyed before them.
  RTC::InPort<RTC::TimedString> in("in", received, 2, false, GetParam().writeBlock, 0, 20);
  RTC::OutPort<RTC::TimedString> out("out", sent);
  ASSERT_TRUE(in.activate(orb(), rootPoa()));
  ASSERT_TRUE(out.activate(orb(), rootPoa()));
  RTC::ConnectorProfile profile =
      makeProfile({out.getPortRef(), in.getPortRef()}, toolProperties());
  ASSERT_EQ(out.connect(profile), RTC::RTC_OK);
  // Writes 0 and 1 fill the buffer and write 2 finds it full. The status list compared below is
  // that of the last write, so it shows the outcome of write 2 alone.
  for (int i = 0; i < 3; ++i) {
    sent = timedString(static_cast<CORBA::ULong>(i), "d");
    out.write();
  }
  EXPECT_EQ(out.getStatusList(), std::vector<OpenRTM::PortStatus>{GetParam().third});
  out.disconnect_all();
}

INSTANTIATE_TEST_SUITE_P(Port, InPortDefaults,
                         ::testing::Values(PortDefaultCase{"Refuse", false, OpenRTM::BUFFER_FULL},
                                           PortDefaultCase{"WriteBlock", true,
                                                           OpenRTM::BUFFER_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Byte order: what the output port sends and what the input port expects, per profile.

/// A push endpoint that keeps the last payload it was given.
class RecordingEndpoint : public virtual POA_OpenRTM::InPortCdr {
public:
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The payload belongs to the caller and lasts no longer than the call, so its octets are
    // copied out, replacing those of the previous put.
    m_last.assign(data.get_buffer(), data.get_buffer() + data.length());
    return OpenRTM::PORT_OK;
  }
  Bytes last() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
  }

private:
  mutable std::mutex m_mutex;  // guards m_last: ORB threads put while the test reads
  Bytes m_last;
};

/// A port that joins a connection only to publish a RecordingEndpoint, by reference or by IOR.
class CapturePort : public RTC::PortBase {
public:
  // The endpoint is activated here, not when a connection is made, so m_ref is ready by the time
  // publishInterfaces runs. The POA is duplicated because the _var member releases a reference
  // when it is destroyed. Servant_var holds the reference that new created, and the POA takes one
  // of its own on activation.
  CapturePort(PortableServer::POA_ptr poa, bool iorOnly)
      : RTC::PortBase("capture"),
        m_poa(PortableServer::POA::_duplicate(poa)),
        m_endpoint(new RecordingEndpoint),
        m_iorOnly(iorOnly) {
    m_oid = m_poa->activate_object(m_endpoint.in());
    CORBA::Object_var obj = m_poa->id_to_reference(m_oid.in());
    m_ref = OpenRTM::InPortCdr::_narrow(obj);
  }
  // The port is withdrawn first, while the endpoint it publishes still exists, and the endpoint
  // after it. Deactivating the object makes the POA give up its reference to the servant; the one
  // in m_endpoint goes with the members.
  ~CapturePort() override {
    deactivate();
    m_poa->deactivate_object(m_oid.in());
  }
  Bytes last() const { return m_endpoint->last(); }

protected:
  RTC::ReturnCode_t publishInterfaces(RTC::ConnectorProfile& profile) override {
    // Appends one property and keeps those already in the profile. The old length is the index of
    // the new slot: with three properties the length becomes 4 and slot 3 is filled.
    const CORBA::ULong n = profile.properties.length();
    profile.properties.length(n + 1);
    if (m_iorOnly) {
      // ORB_init takes argc by reference, so it needs a variable even though there are no
      // arguments to pass.
      int argc = 0;
      CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
      CORBA::String_var ior = orb->object_to_string(m_ref);
      profile.properties[n].name = "dataport.corba_cdr.inport_ior";
      profile.properties[n].value <<= ior.in();
    } else {
      profile.properties[n].name = "dataport.corba_cdr.inport_ref";
      // Inserting the object reference this way puts a duplicate into the Any, so m_ref keeps its
      // own and can be published again for another connection.
      profile.properties[n].value <<= m_ref.in();
    }
    return RTC::RTC_OK;
  }
  // There is nothing to look up on the other side, but the call must still report success or the
  // connect would fail.
  RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile&) override {
    return RTC::RTC_OK;
  }
  void unsubscribeInterfaces(const RTC::ConnectorProfile&) override {}

private:
  PortableServer::POA_var m_poa;
  PortableServer::Servant_var<RecordingEndpoint> m_endpoint;
  PortableServer::ObjectId_var m_oid;
  OpenRTM::InPortCdr_var m_ref;
  bool m_iorOnly;
};

// little is the byte order both sides must settle on for the given endian value.
struct EndianCase {
  const char* name;
  const char* endian;  // nullptr: no key
  bool little;
};

// The first recognised name in the list decides, whatever its case or the blanks around it, so "
// BIG , little" means big. A name that is not known is passed over, so "middle,big" also gives
// big. With no key at all the order is little.
const EndianCase endianCases[] = {
    {"NoKey", nullptr, true},
    {"Big", "big", false},
    {"Little", "little", true},
    {"LittleBig", "little,big", true},
    {"BigLittle", " BIG , little", false},
    {"UnknownFirst", "middle,big", false},
};

/// Each sample type, in the byte orders its tests' profiles name.
template <class Case>
class ByteOrder : public DataPortFixture<Case> {};
TYPED_TEST_SUITE(ByteOrder, SampleTypes);

// The octets are compared with the type's wire form written field by field, not with the
// runtime's own encoding, so that a codec wrong in one order cannot agree with itself.
TYPED_TEST(ByteOrder, OutPortSendsAndInPortReadsTheAgreedOrder) {
  using Traits = typename TestFixture::Traits;
  constexpr CORBA::ULong Index = 0x01020307;  // three values in a TimedDoubleSeq
  for (const EndianCase& c : endianCases) {
    SCOPED_TRACE(c.name);
    const PropertyList props =
        withProperty(this->caseProperties(), "dataport.serializer.cdr.endian", c.endian);

    // What the output port puts on the wire.
    CapturePort capture(this->rootPoa(), false);
    ASSERT_TRUE(capture.activate(this->orb(), this->rootPoa()));
    RTC::ConnectorProfile outProfile =
        makeProfile({this->m_out->getPortRef(), capture.getPortRef()}, props);
    ASSERT_EQ(this->m_out->connect(outProfile), RTC::RTC_OK);
    ASSERT_TRUE(this->write(Index));
    EXPECT_EQ(capture.last(), Traits::wire(Index, c.little));
    ASSERT_EQ(this->m_out->disconnect_all(), RTC::RTC_OK);

    // What the input port decodes, fed straight to its endpoint.
    RTC::ConnectorProfile inProfile = makeProfile({this->m_in->getPortRef()}, props);
    ASSERT_EQ(this->m_in->connect(inProfile), RTC::RTC_OK);
    OpenRTM::InPortCdr_var endpoint = endpointOf(inProfile);
    ASSERT_FALSE(CORBA::is_nil(endpoint));
    EXPECT_EQ(endpoint->put(toCdr(Traits::wire(Index, c.little))), OpenRTM::PORT_OK);
    ASSERT_TRUE(this->m_in->read());
    this->expectReceived(Index);
    ASSERT_EQ(this->m_in->disconnect(inProfile.connector_id.in()), RTC::RTC_OK);
    capture.disconnect_all();
  }
}

TEST_F(InPortFlow, OutPortFallsBackToTheIorString) {
  // With true the port publishes just the IOR string and no object reference, so the write can
  // succeed only if the output port turns the string back into a reference. The profile has no
  // endian key, hence the little-endian payload expected below.
  CapturePort capture(rootPoa(), true);
  ASSERT_TRUE(capture.activate(orb(), rootPoa()));
  RTC::ConnectorProfile profile =
      makeProfile({m_out->getPortRef(), capture.getPortRef()}, toolProperties());
  ASSERT_EQ(m_out->connect(profile), RTC::RTC_OK);
  m_sent = timedString(3, "by ior");
  ASSERT_TRUE(m_out->write());
  EXPECT_EQ(capture.last(), encode(m_sent, true));
  m_out->disconnect_all();
}

TYPED_TEST(ByteOrder, OneWriteServesConnectionsOfBothByteOrders) {
  using Traits = typename TestFixture::Traits;
  CapturePort big(this->rootPoa(), false);
  CapturePort little(this->rootPoa(), false);
  CapturePort bigToo(this->rootPoa(), false);
  const std::pair<CapturePort*, const char*> peers[] = {
      {&big, "big"}, {&little, "little"}, {&bigToo, "big,little"}};
  for (const auto& [peer, endian] : peers) {
    ASSERT_TRUE(peer->activate(this->orb(), this->rootPoa()));
    RTC::ConnectorProfile profile =
        makeProfile({this->m_out->getPortRef(), peer->getPortRef()},
                    withProperty(this->caseProperties(), "dataport.serializer.cdr.endian", endian));
    ASSERT_EQ(this->m_out->connect(profile), RTC::RTC_OK) << endian;
  }
  constexpr CORBA::ULong Index = 0x0a0b0c0e;  // two values in a TimedDoubleSeq
  ASSERT_TRUE(this->write(Index));
  EXPECT_EQ(big.last(), Traits::wire(Index, false));
  EXPECT_EQ(little.last(), Traits::wire(Index, true));
  EXPECT_EQ(bigToo.last(), Traits::wire(Index, false));
  EXPECT_EQ(this->m_out->getStatusList().size(), 3u);
  this->m_out->disconnect_all();
}

// ---------------------------------------------------------------------------------------------
// The push endpoint itself.

// A peer's octets in the connection's byte order, whole or not.
TYPED_TEST(InPortData, EndpointStoresOnlyWholeSamples) {
  using Traits = typename TestFixture::Traits;
  RTC::ConnectorProfile profile;
  ASSERT_EQ(this->connect(Order::OutFirst, this->caseProperties(), profile), RTC::RTC_OK);
  OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
  ASSERT_FALSE(CORBA::is_nil(endpoint));

  constexpr CORBA::ULong Index = 11;  // three values in a TimedDoubleSeq
  const Bytes whole = Traits::wire(Index, this->littleEndian());
  const Bytes truncated(whole.begin(), whole.end() - 1);
  Bytes extra = whole;
  extra.push_back(0);
  const Bytes timeOnly(whole.begin(), whole.begin() + 8);
  for (const Bytes* bad : std::vector<const Bytes*>{&truncated, &extra, &timeOnly}) {
    EXPECT_EQ(endpoint->put(toCdr(*bad)), OpenRTM::PORT_ERROR) << bad->size() << " octets";
    EXPECT_TRUE(this->m_in->isEmpty());
  }
  EXPECT_EQ(endpoint->put(toCdr(whole)), OpenRTM::PORT_OK);
  ASSERT_TRUE(this->m_in->read());
  this->expectReceived(Index);

  // Once disconnected the endpoint takes nothing: it is gone, or refuses while it goes.
  ASSERT_EQ(this->m_in->disconnect(profile.connector_id.in()), RTC::RTC_OK);
  try {
    EXPECT_EQ(endpoint->put(toCdr(whole)), OpenRTM::PORT_ERROR);
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
  }
  EXPECT_TRUE(this->m_in->isEmpty());
}

TEST_F(InPortFlow, EndpointRefusesATextWithANulInside) {
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect(Order::OutFirst, toolProperties(), profile), RTC::RTC_OK);
  OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
  ASSERT_FALSE(CORBA::is_nil(endpoint));
  Bytes nulInside = encode(timedString(9, "he?lo"), true);
  nulInside[nulInside.size() - 4] = 0;  // "he\0lo"
  EXPECT_EQ(endpoint->put(toCdr(nulInside)), OpenRTM::PORT_ERROR);
  EXPECT_TRUE(m_in->isEmpty());
}

TEST_F(InPortFlow, EndpointAnswersBothRepositoryIds) {
  RTC::ConnectorProfile profile;
  ASSERT_EQ(connect(Order::InFirst, toolProperties(), profile), RTC::RTC_OK);
  OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
  ASSERT_FALSE(CORBA::is_nil(endpoint));
  // A peer whose IDL has the other prefix asks for the interface under the other ID, so both must
  // be confirmed. The OutPortCdr check shows that the answer is not simply yes to everything.
  EXPECT_TRUE(endpoint->_is_a("IDL:OpenRTM/InPortCdr:1.0"));
  EXPECT_TRUE(endpoint->_is_a("IDL:openrtm.aist.go.jp/OpenRTM/InPortCdr:1.0"));
  EXPECT_FALSE(endpoint->_is_a("IDL:OpenRTM/OutPortCdr:1.0"));
}

// ---------------------------------------------------------------------------------------------
// Disconnects and several connections, seen from the reader.

// The start of a stop: senders are told, and what was accepted is still read.
TEST_F(InPortFlow, ClosedPortRefusesPutsAndConnectsAndKeepsWhatItAccepted) {
  // With room for one sample, the second write has to wait. The timeout of 0 sets no short limit,
  // so that write is still held after 200 ms and can be ended by close.
  PropertyList blocking = withProperty(toolProperties(), "dataport.buffer.length", "1");
  blocking = withProperty(blocking, "dataport.buffer.write.full_policy", "block");
  blocking = withProperty(blocking, "dataport.buffer.write.timeout", "0");
  connectOrFail(Order::OutFirst, blocking);
  ASSERT_TRUE(write(1, "accepted"));
  // The blocked write runs on another thread so that this one can close the port. Nothing else is
  // written until held has finished.
  auto held = std::async(std::launch::async, [&] { return write(2, "held"); });
  ASSERT_EQ(held.wait_for(200ms), std::future_status::timeout) << "the full buffer should block";

  m_in->close();
  ASSERT_EQ(held.wait_for(Deadline), std::future_status::ready) << "close must end a blocked put";
  EXPECT_FALSE(held.get());
  // The buffer still holds sample 1 here, so the expected PORT_ERROR also shows that being closed
  // comes before being full; otherwise this write would block or report a timeout.
  EXPECT_FALSE(write(3, "late"));
  EXPECT_EQ(m_out->getStatusList(), std::vector<OpenRTM::PortStatus>{OpenRTM::PORT_ERROR});
  RTC::ConnectorProfile profile;
  EXPECT_EQ(connect(Order::OutFirst, toolProperties(), profile), RTC::PRECONDITION_NOT_MET);
  // Closing does not drop the existing connection, and the refused connect has not left a second
  // one behind.
  EXPECT_EQ(m_in->connectorCount(), 1);
  EXPECT_EQ(drain(*m_in, m_received), std::vector<CORBA::ULong>{1});
}

TEST_F(InPortFlow, AcceptedSamplesOutliveTheirConnectionInConnectionOrder) {
  // A sender that writes and disconnects at once, then another that stays.
  const std::string first = connectOrFail();
  ASSERT_TRUE(write(1, "a"));
  ASSERT_TRUE(write(2, "b"));
  ASSERT_EQ(m_out->disconnect(first.c_str()), RTC::RTC_OK);
  connectOrFail();
  ASSERT_TRUE(write(3, "c"));
  EXPECT_EQ(m_in->connectorCount(), 1);
  // Samples 1 and 2 come from a connection that is already gone, and they must be read before 3
  // from the live one.
  EXPECT_EQ(drain(*m_in, m_received), (std::vector<CORBA::ULong>{1, 2, 3}));
}

TEST_F(InPortFlow, EveryDisconnectedConnectionIsReadHoweverMany) {
  // Nothing is read until all 40 connections have come and gone, so the port has to keep 40
  // leftover buffers of one sample each, in order.
  constexpr CORBA::ULong Connections = 40;
  std::vector<CORBA::ULong> expected;
  for (CORBA::ULong sec = 1; sec <= Connections; ++sec) {
    const std::string id = connectOrFail();
    ASSERT_TRUE(write(sec, "old"));
    ASSERT_EQ(m_in->disconnect(id.c_str()), RTC::RTC_OK);
    expected.push_back(sec);
  }
  EXPECT_EQ(drain(*m_in, m_received), expected);
}

// The reader keeps its own view of the connections between looks; every change must reach it.
TEST_F(InPortFlow, ConnectionsThatChangeAfterTheReaderLookedAreSeenOnItsNextLook) {
  // These looks come before any connection exists, so the reader already has an empty view when
  // the first one is made. A port that failed to refresh it would miss sample 1.
  EXPECT_FALSE(m_in->isNew());
  EXPECT_FALSE(m_in->read());
  const std::string first = connectOrFail();
  ASSERT_TRUE(write(1, "after the first look"));
  ASSERT_TRUE(m_in->isNew());
  EXPECT_EQ(drain(*m_in, m_received), std::vector<CORBA::ULong>{1});

  // Retired while the reader's view still holds it as live, then more come and go.
  ASSERT_TRUE(write(2, "retired"));
  ASSERT_EQ(m_in->disconnect(first.c_str()), RTC::RTC_OK);
  std::vector<CORBA::ULong> expected{2};
  // Seventeen more connections, 3 to 19, come and go without a look from the reader. Its next look
  // has to find sample 2 and all of theirs.
  for (CORBA::ULong sec = 3; sec < 20; ++sec) {
    const std::string id = connectOrFail();
    ASSERT_TRUE(write(sec, "kept"));
    ASSERT_EQ(m_in->disconnect(id.c_str()), RTC::RTC_OK);
    expected.push_back(sec);
  }
  EXPECT_EQ(drain(*m_in, m_received), expected);
  EXPECT_FALSE(m_in->read());
}

TEST_F(InPortFlow, SeveralConnectionsAreReadInTheOrderThePortAcceptedTheirSamples) {
  RTC::TimedString secondSent;
  RTC::OutPort<RTC::TimedString> second("second", secondSent);
  ASSERT_TRUE(second.activate(orb(), rootPoa()));
  const std::string first = connectOrFail();
  RTC::ConnectorProfile profile =
      makeProfile({second.getPortRef(), m_in->getPortRef()}, toolProperties());
  ASSERT_EQ(second.connect(profile), RTC::RTC_OK);
  // Connector IDs are listed in the order the connections were made.
  ASSERT_EQ(m_in->connectorIds(), (std::vector<std::string>{first, profile.connector_id.in()}));

  // Interleaved, partly read, one side disconnected with samples waiting, then more.
  std::vector<CORBA::ULong> expected;
  // Samples 3, 6, 9 and 12 go through second, the others through first. After write 5 the reader
  // takes sample 1, so 2 is the next one expected. Reading one connection to its end before the
  // other would give 2, 4, 5, 7 and so on instead of 2, 3, 4, 5.
  for (CORBA::ULong sec = 1; sec <= 12; ++sec) {
    if (sec % 3 == 0) {
      secondSent = timedString(sec, "second");
      ASSERT_TRUE(second.write());
    } else {
      ASSERT_TRUE(write(sec, "first"));
    }
    expected.push_back(sec);
    if (sec == 5) {
      ASSERT_TRUE(m_in->read());
      EXPECT_EQ(m_received.tm.sec, 1u);
      expected.erase(expected.begin());
    }
  }
  // At this point first still has 2, 4, 5, 7, 8, 10 and 11 waiting. They must keep their places
  // among the samples of second, which stays connected and adds 13.
  ASSERT_EQ(m_in->disconnect(first.c_str()), RTC::RTC_OK);
  secondSent = timedString(13, "second");
  ASSERT_TRUE(second.write());
  expected.push_back(13);
  EXPECT_EQ(drain(*m_in, m_received), expected);
  second.disconnect_all();
}

// Two writers and the reader all at once: every accepted sample is read once, each writer's in
// its own order.
TEST_F(InPortFlow, ConcurrentWritersAreReadOnceEachInTheirOwnOrder) {
  RTC::TimedString secondSent;
  RTC::OutPort<RTC::TimedString> second("second", secondSent);
  ASSERT_TRUE(second.activate(orb(), rootPoa()));
  connectOrFail();
  RTC::ConnectorProfile profile =
      makeProfile({second.getPortRef(), m_in->getPortRef()}, toolProperties());
  ASSERT_EQ(second.connect(profile), RTC::RTC_OK);

  constexpr CORBA::ULong PerWriter = 5000;
  std::atomic<bool> done{false};
  // Each writer has its own port and value, so the two threads share nothing but the input port. A
  // refused write is repeated with the same stamp, so a refusal that had stored the sample after
  // all would show up as a duplicate.
  const auto writeAll = [](RTC::OutPort<RTC::TimedString>& port, RTC::TimedString& value,
                           const char* text) {
    CORBA::ULong accepted = 0;
    for (CORBA::ULong sec = 1; sec <= PerWriter; ++sec) {
      value = timedString(sec, text);
      while (!port.write()) {
        std::this_thread::yield();  // full: offered again, as a sender that retries does
      }
      ++accepted;
    }
    return accepted;
  };
  auto a = std::async(std::launch::async, [&] { return writeAll(*m_out, m_sent, "a"); });
  auto b = std::async(std::launch::async, [&] { return writeAll(second, secondSent, "b"); });
  // Calls wait and not get, because get would use up the futures whose results are checked at the
  // end. done is set after both writers have returned, so once it is true no further sample can
  // arrive.
  auto stopReading = std::async(std::launch::async, [&] {
    a.wait();
    b.wait();
    done = true;
  });
  std::map<std::string, std::vector<CORBA::ULong>> read;
  for (;;) {
    // The flag must be read before the buffer is emptied. If it were read afterwards, a sample
    // accepted between the last isEmpty and done = true would be left behind. In this order, a
    // true flag means the drain that follows sees everything.
    const bool finished = done;
    while (!m_in->isEmpty()) {
      ASSERT_TRUE(m_in->read());
      read[m_received.data.in()].push_back(m_received.tm.sec);
    }
    if (finished) {
      break;
    }
  }
  EXPECT_EQ(a.get(), PerWriter);
  EXPECT_EQ(b.get(), PerWriter);
  std::vector<CORBA::ULong> expected;
  for (CORBA::ULong sec = 1; sec <= PerWriter; ++sec) {
    expected.push_back(sec);
  }
  // Comparing with the full run 1 to 5000 catches lost, repeated and reordered samples at once.
  // How the two writers interleave is left open.
  EXPECT_EQ(read["a"], expected);
  EXPECT_EQ(read["b"], expected);
  second.disconnect_all();
}

// One sender's full buffer is its own: the other connection still gets in, and an overwriting
// connection drops only its own oldest.
TEST_F(InPortFlow, FullPoliciesActOnTheirOwnConnectionsSamples) {
  RTC::TimedString secondSent;
  RTC::OutPort<RTC::TimedString> second("second", secondSent);
  ASSERT_TRUE(second.activate(orb(), rootPoa()));
  // Both connections have room for two samples, but the first refuses when full and the second
  // overwrites.
  connectOrFail(Order::OutFirst, withProperty(toolProperties(), "dataport.buffer.length", "2"));
  PropertyList overwrite = withProperty(toolProperties(), "dataport.buffer.length", "2");
  overwrite = withProperty(overwrite, "dataport.buffer.write.full_policy", "overwrite");
  RTC::ConnectorProfile profile = makeProfile({second.getPortRef(), m_in->getPortRef()}, overwrite);
  ASSERT_EQ(second.connect(profile), RTC::RTC_OK);

  ASSERT_TRUE(write(1, "a"));
  ASSERT_TRUE(write(2, "a"));
  EXPECT_FALSE(write(3, "a"));
  EXPECT_EQ(m_out->getStatusList(), std::vector<OpenRTM::PortStatus>{OpenRTM::BUFFER_FULL});
  for (CORBA::ULong sec : {4, 5, 6}) {
    secondSent = timedString(sec, "b");
    ASSERT_TRUE(second.write());
  }
  // Sample 3 was refused by the first connection, and 6 pushed 4 out of the second. With a shared
  // buffer the overwriting writer would have pushed out 1 and 2 instead.
  EXPECT_EQ(drain(*m_in, m_received), (std::vector<CORBA::ULong>{1, 2, 5, 6}));
  second.disconnect_all();
}

// ---------------------------------------------------------------------------------------------
// Connections whose peer is gone are retired by the port's watch, their samples still read.

RTC::PortLimits quickWatch() {
  RTC::PortLimits limits;
  limits.checkInterval = 50ms;
  limits.unreachableTimeout = 300ms;
  limits.idleTimeout = 300ms;
  return limits;
}

TEST_F(InPortFlow, AConnectionWhosePeerPortNoLongerExistsIsRetired) {
  m_in->setLimits(quickWatch());
  auto peer = std::make_unique<RTC::OutPort<RTC::TimedString>>("peer", m_sent);
  ASSERT_TRUE(peer->activate(orb(), rootPoa()));
  RTC::ConnectorProfile profile =
      makeProfile({peer->getPortRef(), m_in->getPortRef()}, toolProperties());
  ASSERT_EQ(peer->connect(profile), RTC::RTC_OK);
  m_sent = timedString(1, "before it went");
  ASSERT_TRUE(peer->write());
  // No sample is sent for longer than the idle timeout of 300 ms, so this also shows that idleness
  // does not retire a connection whose peer port still answers.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_in->connectorCount(), 1) << "a peer that answers keeps its connection";

  peer->deactivate();  // gone without a disconnect, as a crashed peer's port
  ASSERT_TRUE(waitUntil([&] { return m_in->connectorCount() == 0; }, Deadline));
  RTC::ConnectorProfileList_var list = m_in->get_connector_profiles();
  EXPECT_EQ(list->length(), 0u);
  // Retiring the connection must not discard the sample it had already accepted.
  EXPECT_EQ(drain(*m_in, m_received), std::vector<CORBA::ULong>{1});
}

// A robot script connects with only the input port in the profile and puts by hand.
TEST_F(InPortFlow, AConnectionWithNoPeerPortIsRetiredAfterItsIdleTime) {
  m_in->setLimits(quickWatch());
  // With no other port in the profile there is no peer to ask whether it is alive, so the puts are
  // the sign of life the watch can go by.
  RTC::ConnectorProfile profile = makeProfile({m_in->getPortRef()}, toolProperties());
  ASSERT_EQ(m_in->connect(profile), RTC::RTC_OK);
  OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
  ASSERT_FALSE(CORBA::is_nil(endpoint));
  const auto started = std::chrono::steady_clock::now();
  // Puts closer together than the idle time keep it.
  for (CORBA::ULong sec = 1; sec <= 6; ++sec) {
    ASSERT_EQ(endpoint->put(toCdr(encode(timedString(sec, "by hand"), true))), OpenRTM::PORT_OK);
    std::this_thread::sleep_for(100ms);
  }
  if (std::chrono::steady_clock::now() - started < 600ms) {
    EXPECT_EQ(m_in->connectorCount(), 1);
  }
  ASSERT_TRUE(waitUntil([&] { return m_in->connectorCount() == 0; }, Deadline));
  EXPECT_EQ(drain(*m_in, m_received), (std::vector<CORBA::ULong>{1, 2, 3, 4, 5, 6}));

  RTC::PortLimits never = quickWatch();
  never.idleTimeout = 0ns;
  m_in->setLimits(never);
  profile = makeProfile({m_in->getPortRef()}, toolProperties());
  ASSERT_EQ(m_in->connect(profile), RTC::RTC_OK);
  // Longer than the 300 ms after which the previous connection counted as idle.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_in->connectorCount(), 1) << "port.idle_timeout 0 keeps it";
}

/// A connection from a peer that is not the port's own test peer: its profile names peer and the
/// input port, and the input port is asked directly, as the peer's connect would ask it.
RTC::ConnectorProfile connectFrom(RTC::InPort<RTC::TimedString>& in, RTC::PortService_ptr peer) {
  RTC::ConnectorProfile profile =
      CORBA::is_nil(peer) ? makeProfile({in.getPortRef()}, toolProperties())
                          : makeProfile({peer, in.getPortRef()}, toolProperties());
  if (CORBA::is_nil(peer)) {
    EXPECT_EQ(in.connect(profile), RTC::RTC_OK);
  } else {
    static std::atomic<int> made{0};
    profile.connector_id = ("from-peer-" + std::to_string(++made)).c_str();
    EXPECT_EQ(in.notify_connect(profile), RTC::RTC_OK);
  }
  return profile;
}

RTC::PortService_ptr vanishedPort(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) {
  RTC::TimedString value;
  RTC::OutPort<RTC::TimedString> port("vanished", value);
  EXPECT_TRUE(port.activate(orb, poa));
  RTC::PortService_ptr ref = RTC::PortService::_duplicate(port.getPortRef());
  port.deactivate();
  return ref;
}

// A sender whose own address cannot be called back (it refuses, or the object there is not the
// sender's) but whose puts arrive keeps its connection; once it falls silent it is retired.
TEST_F(InPortFlow, APeerThatCannotBeAskedIsJudgedByItsPutsAlone) {
  RTC::PortLimits limits = quickWatch();
  limits.unreachableTimeout = 1s;
  limits.idleTimeout = 0ns;
  m_in->setLimits(limits);
  const test::LoopbackSocket refusing(false);
  struct Case {
    const char* name;
    RTC::PortService_var peer;
  };
  Case cases[] = {{"refusing address", test::portReferenceAt(orb(), refusing.port())},
                  {"object gone", vanishedPort(orb(), rootPoa())}};
  CORBA::ULong sec = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTC::ConnectorProfile profile = connectFrom(*m_in, c.peer.in());
    OpenRTM::InPortCdr_var endpoint = endpointOf(profile);
    ASSERT_FALSE(CORBA::is_nil(endpoint));
    std::vector<CORBA::ULong> sent;
    const auto until = std::chrono::steady_clock::now() + 2500ms;  // well past the timeout
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(endpoint->put(toCdr(encode(timedString(++sec, "still here"), true))),
                OpenRTM::PORT_OK)
          << "after " << sent.size() << " puts";
      sent.push_back(sec);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(m_in->connectorCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return m_in->connectorCount() == 0; }, Deadline))
        << "silent, and its peer cannot be asked";
    EXPECT_EQ(drain(*m_in, m_received), sent);
  }
}

// Idle connections stay however long they are idle; a connect that finds the port full evicts
// the one silent longest among those it cannot ask, never one that put within
// port.unreachable_timeout nor one whose peer answers, and is refused when none qualifies.
TEST_F(InPortFlow, AFullPortEvictsTheLongestSilentConnectionThatCannotBeAsked) {
  RTC::PortLimits limits = quickWatch();
  limits.maxConnections = 4;
  limits.unreachableTimeout = 1s;
  limits.idleTimeout = 0ns;
  m_in->setLimits(limits);
  const std::string quiet = connectFrom(*m_in, RTC::PortService::_nil()).connector_id.in();
  const std::string answering = connectOrFail();
  const RTC::ConnectorProfile script = connectFrom(*m_in, RTC::PortService::_nil());
  OpenRTM::InPortCdr_var scriptEndpoint = endpointOf(script);
  ASSERT_EQ(scriptEndpoint->put(toCdr(encode(timedString(1, "once"), true))), OpenRTM::PORT_OK);
  const RTC::ConnectorProfile busy = connectFrom(*m_in, RTC::PortService::_nil());
  OpenRTM::InPortCdr_var busyEndpoint = endpointOf(busy);
  const auto connectAlone = [&] {
    RTC::ConnectorProfile profile = makeProfile({m_in->getPortRef()}, toolProperties());
    const RTC::ReturnCode_t rc = m_in->connect(profile);
    return rc == RTC::RTC_OK ? std::string(profile.connector_id.in()) : std::string();
  };
  EXPECT_EQ(connectAlone(), "") << "every connection showed life just now";
  std::this_thread::sleep_for(3 * limits.unreachableTimeout);
  EXPECT_EQ(m_in->connectorCount(), 4) << "idle connections are kept while there is room";

  ASSERT_EQ(busyEndpoint->put(toCdr(encode(timedString(2, "recent"), true))), OpenRTM::PORT_OK);
  const std::string first = connectAlone();
  ASSERT_NE(first, "");
  EXPECT_EQ(m_in->connectorIds(),
            (std::vector<std::string>{answering, script.connector_id.in(),
                                      busy.connector_id.in(), first}))
      << "the one that never put goes first";
  const std::string second = connectAlone();
  ASSERT_NE(second, "");
  EXPECT_EQ(m_in->connectorIds(),
            (std::vector<std::string>{answering, busy.connector_id.in(), first, second}));
  EXPECT_THROW(scriptEndpoint->put(toCdr(encode(timedString(3, "late"), true))),
               CORBA::OBJECT_NOT_EXIST)
      << "an evicted script learns that it must connect again";
  EXPECT_EQ(connectAlone(), "") << "one answers, one put just now, two are new";
  EXPECT_EQ(drain(*m_in, m_received), (std::vector<CORBA::ULong>{1, 2}));
}

// Peers that never answer cost a round of the watch about one call's bound together, so a gone
// peer behind them is still found within a round or two.
TEST_F(InPortFlow, PeersThatHangDoNotHoldUpTheWatchForOthers) {
  constexpr int Hanging = 20;
  RTC::PortLimits limits;
  limits.checkInterval = 500ms;  // each question's bound as well
  limits.unreachableTimeout = 60s;
  limits.idleTimeout = 0ns;
  m_in->setLimits(limits);
  std::vector<std::unique_ptr<test::LoopbackSocket>> silent;
  for (int i = 0; i < Hanging; ++i) {
    silent.push_back(std::make_unique<test::LoopbackSocket>(true));
    RTC::PortService_var peer = test::portReferenceAt(orb(), silent.back()->port());
    connectFrom(*m_in, peer.in());
  }
  RTC::PortService_var gone = vanishedPort(orb(), rootPoa());
  connectFrom(*m_in, gone.in());
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return m_in->connectorCount() == Hanging; }, Deadline));
  // Asked one after another, a round would take Hanging × 0.5 s = 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 5s);
  // The input port is last in each profile: its own notify_disconnect tells no hanging peer.
  for (const std::string& id : m_in->connectorIds()) {
    EXPECT_EQ(m_in->notify_disconnect(id.c_str()), RTC::RTC_OK);
  }
}

// A put held by a full blocking buffer ends when its connection is retired, and a peer cannot
// ask to be held for longer than the port allows.
TEST_F(InPortFlow, ABlockedPutEndsWithinTheCapOrWhenItsConnectionGoes) {
  RTC::PortLimits limits;
  limits.maxWriteTimeout = 300ms;
  m_in->setLimits(limits);
  PropertyList blocking = withProperty(toolProperties(), "dataport.buffer.length", "1");
  blocking = withProperty(blocking, "dataport.buffer.write.full_policy", "block");
  blocking = withProperty(blocking, "dataport.buffer.write.timeout", "0");
  const std::string id = connectOrFail(Order::OutFirst, blocking);
  ASSERT_TRUE(write(1, "fills it"));
  // The profile's timeout of 0 sets no limit of its own, so it is the port's cap of 300 ms that
  // ends this write, reported as BUFFER_TIMEOUT.
  EXPECT_FALSE(write(2, "capped"));
  EXPECT_EQ(m_out->getStatusList(), std::vector<OpenRTM::PortStatus>{OpenRTM::BUFFER_TIMEOUT});

  // The cap is now far beyond Deadline, so if the held write ends in time it was the disconnect
  // that ended it, not the cap.
  limits.maxWriteTimeout = 3600s;
  m_in->setLimits(limits);
  m_in->disconnect(id.c_str());
  connectOrFail(Order::OutFirst, blocking);
  ASSERT_TRUE(write(3, "fills it"));
  auto held = std::async(std::launch::async, [&] { return write(4, "held"); });
  ASSERT_EQ(held.wait_for(200ms), std::future_status::timeout);
  const std::vector<std::string> ids = m_in->connectorIds();
  ASSERT_EQ(ids.size(), 1u);
  // Called while the put is still waiting for room, so the disconnect has to wake that put and
  // must not wait for it to finish by itself.
  ASSERT_EQ(m_in->notify_disconnect(ids[0].c_str()), RTC::RTC_OK);
  ASSERT_EQ(held.wait_for(Deadline), std::future_status::ready);
  EXPECT_FALSE(held.get());
  // Sample 1 was left by the first connection and 3 by the second. The two writes that were turned
  // away, 2 and 4, must not appear.
  EXPECT_EQ(drain(*m_in, m_received), (std::vector<CORBA::ULong>{1, 3}));
}

// ---------------------------------------------------------------------------------------------
// Connecting, disconnecting and the port's end while samples flow.

TEST_F(InPortFlow, DataFlowSurvivesReconnectsAndThePortGoingAway) {
  std::atomic<bool> stop{false};
  std::atomic<CORBA::ULong> writes{0};
  auto writer = std::async(std::launch::async, [&] {
    RTC::TimedString value;
    for (CORBA::ULong sec = 1; !stop; ++sec) {
      value = timedString(sec, "flow");
      m_out->write(value);
      writes = sec;
    }
  });
  auto reader = std::async(std::launch::async, [&] {
    CORBA::ULong last = 0;
    bool ordered = true;
    while (!stop) {
      while (!m_in->isEmpty()) {
        if (m_in->read()) {
          ordered = ordered && m_received.tm.sec > last;
          last = m_received.tm.sec;
        }
      }
      std::this_thread::yield();
    }
    return ordered && last > 0;
  });

  for (int cycle = 0; cycle < 30; ++cycle) {
    const CORBA::ULong before = writes;
    const std::string id = connectOrFail(cycle % 2 == 0 ? Order::OutFirst : Order::InFirst);
    ASSERT_TRUE(waitUntil([&] { return writes > before + 2; }, Deadline));
    ASSERT_EQ(
        (cycle % 3 == 0 ? static_cast<RTC::PortBase&>(*m_in) : static_cast<RTC::PortBase&>(*m_out))
            .disconnect(id.c_str()),
        RTC::RTC_OK);
  }
  connectOrFail();
  stop = true;
  EXPECT_TRUE(reader.get()) << "samples came out of order, or none came";

  writer.get();

  // The input port goes away (as with its component's exit) while the writer still writes.
  stop = false;
  writer = std::async(std::launch::async, [&] {
    RTC::TimedString value = timedString(1, "late");
    while (!stop) {
      m_out->write(value);
      writes = writes + 1;
    }
  });
  const CORBA::ULong before = writes;
  ASSERT_TRUE(waitUntil([&] { return writes > before + 2; }, Deadline));
  m_in.reset();
  const CORBA::ULong after = writes;
  ASSERT_TRUE(waitUntil([&] { return writes > after + 2; }, Deadline));
  // A put that finds the peer gone retires the connection at once, so later writes go nowhere.
  EXPECT_TRUE(waitUntil([&] { return m_out->connectorCount() == 0; }, Deadline))
      << "the connection to a peer that is gone stays";
  stop = true;
  writer.get();
  RTC::ConnectorProfileList_var left = m_out->get_connector_profiles();
  EXPECT_EQ(left->length(), 0u);
  EXPECT_EQ(m_out->disconnect_all(), RTC::RTC_OK);
}

// ---------------------------------------------------------------------------------------------
// A writer in another process.

TEST_F(InPortFlow, SamplesFromAnotherProcessArriveAndItsDisconnectReachesUs) {
  TempDir dir("tolvan-inport");
  // The child gets the port's IOR on its command line, so it can connect straight to this process
  // without a naming service.
  CORBA::String_var ior = orb()->object_to_string(m_in->getPortRef());
  constexpr int Count = 20;
  ChildProcess peer({TOLVAN_DATAPORT_PEER, ior.in(), std::to_string(Count), "disconnect"},
                    dir.path());

  std::vector<CORBA::ULong> secs;
  std::vector<std::string> texts;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Each poll takes whatever has arrived and adds it to the vectors outside, so the samples
        // may come spread over many polls. Stopping at Count or more lets a surplus sample already
        // read fail the comparison below instead of running into the deadline.
        while (m_in->read()) {
          secs.push_back(m_received.tm.sec);
          texts.emplace_back(m_received.data.in());
        }
        return secs.size() >= static_cast<std::size_t>(Count);
      },
      Deadline))
      << peer.stdoutText() << peer.stderrText();
  std::vector<CORBA::ULong> expected;
  for (CORBA::ULong sec = 1; sec <= Count; ++sec) {
    expected.push_back(sec);
  }
  EXPECT_EQ(secs, expected);
  EXPECT_EQ(texts.back(), "sample-20");

  // Waiting for the exit comes first: the child has disconnected by then, so the connection count
  // can be checked at the end without another wait.
  const std::optional<int> status = peer.waitForExit(Deadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status) << '\n' << peer.stdoutText();
  EXPECT_NE(peer.stdoutText().find("is_a 1 1"), std::string::npos)
      << "the endpoint must answer a remote _is_a for both repository IDs:\n"
      << peer.stdoutText();
  EXPECT_EQ(m_in->connectorCount(), 0) << "the peer's disconnect_all must remove our side";
}

}  // namespace
}  // namespace tolvan::test
