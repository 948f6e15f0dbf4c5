// SPDX-License-Identifier: Apache-2.0
// An input and an output port of TimedString on the test ORB, and connector profiles for them.
#pragma once

#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>

#include "NVListText.h"
#include "OrbFixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test {

/// Connector properties as name/value text pairs.
using PropertyList = std::vector<std::pair<std::string, std::string>>;

/// What the connect tool sends for a TimedString connection, before the user's additions.
inline PropertyList toolProperties() {
  return {{"dataport.dataflow_type", "push"},
          {"dataport.interface_type", "corba_cdr"},
          {"dataport.subscription_type", "flush"},
          {"dataport.data_type", "IDL:RTC/TimedString:1.0"}};
}

/// properties with key set to value (replaced, or appended); a null value removes the key.
inline PropertyList withProperty(PropertyList properties, const std::string& key,
                                 const char* value) {
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    if (it->first == key) {
      properties.erase(it);
      break;
    }
  }
  if (value != nullptr) {
    properties.emplace_back(key, value);
  }
  return properties;
}

/// A profile with an empty connector_id, as the connect tool builds it.
inline RTC::ConnectorProfile makeProfile(const std::vector<RTC::PortService_ptr>& ports,
                                         const PropertyList& properties) {
  return RTC::detail::ConnectorProfileBuilder("test-connector")
      .ports(ports)
      .properties(properties)
      .build();
}

/// The push endpoint published in a profile (inport_ref), or nil.
inline OpenRTM::InPortCdr_ptr endpointOf(const RTC::ConnectorProfile& profile) {
  const CORBA::Any* ref = findValue(profile.properties, "dataport.corba_cdr.inport_ref");
  CORBA::Object_var obj;
  if (ref == nullptr || !(*ref >>= CORBA::Any::to_object(obj.out()))) {
    return OpenRTM::InPortCdr::_nil();
  }
  return OpenRTM::InPortCdr::_unchecked_narrow(obj);
}

/// A TimedString with the given time stamp and text.
inline RTC::TimedString timedString(CORBA::ULong sec, const std::string& text) {
  RTC::TimedString sample;
  sample.tm.sec = sec;
  sample.tm.nsec = 0;
  sample.data = text.c_str();
  return sample;
}

/// The order of the two ports in a connector profile.
enum class Order { InFirst, OutFirst };

inline const char* orderName(Order order) {
  return order == Order::InFirst ? "InFirst" : "OutFirst";
}

/// One input and one output port of TimedString, active in the test ORB's root POA.
class DataPortFixture : public OrbFixture {
protected:
  void SetUp() override {
    m_in = std::make_unique<RTC::InPort<RTC::TimedString>>("in", m_received);
    m_out = std::make_unique<RTC::OutPort<RTC::TimedString>>("out", m_sent);
    ASSERT_TRUE(m_in->activate(orb(), rootPoa()));
    ASSERT_TRUE(m_out->activate(orb(), rootPoa()));
  }

  void TearDown() override {
    if (m_out) {
      m_out->disconnect_all();
    }
    if (m_in) {
      m_in->disconnect_all();
    }
    m_out.reset();
    m_in.reset();
  }

  /// The two port references in the given order.
  std::vector<RTC::PortService_ptr> ports(Order order) const {
    if (order == Order::InFirst) {
      return {m_in->getPortRef(), m_out->getPortRef()};
    }
    return {m_out->getPortRef(), m_in->getPortRef()};
  }

  /// Connects the two ports as the connect tool does (connect() on ports[0]); profile gets the
  /// result.
  RTC::ReturnCode_t connect(Order order, const PropertyList& properties,
                            RTC::ConnectorProfile& profile) {
    profile = makeProfile(ports(order), properties);
    return profile.ports[0]->connect(profile);
  }

  /// Connects with the tool's properties and expects success; returns the connector id.
  std::string connectOrFail(Order order = Order::OutFirst,
                            const PropertyList& properties = toolProperties()) {
    RTC::ConnectorProfile profile;
    const RTC::ReturnCode_t rc = connect(order, properties, profile);
    EXPECT_EQ(rc, RTC::RTC_OK);
    return profile.connector_id.in();
  }

  /// Writes a sample with the given stamp and text; the write's result.
  bool write(CORBA::ULong sec, const std::string& text) {
    m_sent = timedString(sec, text);
    return m_out->write();
  }

  RTC::TimedString m_received;  // before the ports: they bind to these
  RTC::TimedString m_sent;
  std::unique_ptr<RTC::InPort<RTC::TimedString>> m_in;
  std::unique_ptr<RTC::OutPort<RTC::TimedString>> m_out;
};

}  // namespace tolvan::test
