// SPDX-License-Identifier: Apache-2.0
// Tests of the output port's connections: new never makes a write wait and keeps the newest,
// and a connection whose peer cannot be reached is retired.
#include "DataPortFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;
constexpr auto Deadline = 20s;

using OutPortConnections = StringPortFixture;

/// The subscriptions of each sample type, over connections in either byte order.
template <class Case>
class OutPortData : public DataPortFixture<Case> {};
TYPED_TEST_SUITE(OutPortData, SampleTypesInBothOrders);

// The input side holds one sample and makes a further put wait (block), and nobody reads: a
// flush write would wait with it. A new connection's writes return at once; what the peer
// cannot take is dropped oldest first, so the last sample written still arrives, after the
// ones that were under way, in order.
TYPED_TEST(OutPortData, NewNeverMakesTheWriterWaitAndTheNewestArrives) {
  PropertyList properties =
      withProperty(this->caseProperties(), "dataport.subscription_type", "new");
  properties = withProperty(properties, "dataport.buffer.length", "1");
  properties = withProperty(properties, "dataport.buffer.write.full_policy", "block");
  properties = withProperty(properties, "dataport.buffer.write.timeout", "30");
  this->connectOrFail(Order::OutFirst, properties);

  constexpr CORBA::ULong Count = 2000;  // well beyond what the queue holds
  for (CORBA::ULong sec = 1; sec <= Count; ++sec) {
    this->write(sec);
  }
  // Every write has returned while the peer's buffer was still full and unread.
  std::vector<CORBA::ULong> received;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (CORBA::ULong sec : this->drainChecked()) {
          received.push_back(sec);
        }
        return !received.empty() && received.back() == Count;
      },
      Deadline))
      << "the newest sample never arrived";
  for (std::size_t i = 1; i < received.size(); ++i) {
    EXPECT_LT(received[i - 1], received[i]) << "out of order at " << i;
  }
  EXPECT_LT(received.size(), Count);
  EXPECT_EQ(this->m_out->droppedSamples(), Count - received.size());
}

// A flush connection gets each sample before write() returns, as before.
TYPED_TEST(OutPortData, FlushDeliversBeforeTheWriteReturns) {
  this->connectOrFail();
  for (CORBA::ULong sec = 1; sec <= 3; ++sec) {
    ASSERT_TRUE(this->write(sec));
    ASSERT_TRUE(this->m_in->read());
    this->expectReceived(sec);
  }
}

// The peer's endpoint refuses connections (nothing listens there): after
// port.unreachable_timeout of failed puts the connection is retired, the others kept.
TEST_F(OutPortConnections, AConnectionWhosePeerCannotBeReachedIsRetired) {
  const std::string kept = connectOrFail();
  RTC::PortLimits limits = m_out->limits();
  limits.checkInterval = 50ms;
  limits.unreachableTimeout = 300ms;
  m_out->setLimits(limits);

  PropertyList properties = toolProperties();
  // Port 1 on loopback: no listener, so every call fails at once with TRANSIENT.
  properties.emplace_back("dataport.corba_cdr.inport_ior", "corbaloc:iiop:127.0.0.1:1/none");
  RTC::ConnectorProfile profile = makeProfile({m_out->getPortRef()}, properties);
  profile.connector_id = "unreachable";
  ASSERT_EQ(m_out->notify_connect(profile), RTC::RTC_OK);
  ASSERT_EQ(m_out->connectorCount(), 2);

  const auto start = std::chrono::steady_clock::now();
  CORBA::ULong sec = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        write(++sec, "to both");
        return m_out->connectorCount() == 1;
      },
      Deadline))
      << "the unreachable connection stays";
  EXPECT_GE(std::chrono::steady_clock::now() - start, limits.unreachableTimeout);
  EXPECT_EQ(m_out->connectorIds(), std::vector<std::string>{kept});
  RTC::ConnectorProfileList_var left = m_out->get_connector_profiles();
  ASSERT_EQ(left->length(), 1u);
  EXPECT_STREQ(left[0].connector_id.in(), kept.c_str());
}

}  // namespace
}  // namespace tolvan::test
