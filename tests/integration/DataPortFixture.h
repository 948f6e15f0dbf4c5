// SPDX-License-Identifier: Apache-2.0
// An input and an output port of one sample type on the test ORB, the samples the tests send
// through them (with the octets a peer would put on the wire), and connector profiles for them.
#pragma once

#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/detail/ConnectorProfileBuilder.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>

#include "NVListText.h"
#include "OrbFixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvan::test {

/// Connector properties as name/value text pairs.
using PropertyList = std::vector<std::pair<std::string, std::string>>;

/// What the connect tool sends for a connection of the type typeId, before the user's additions.
inline PropertyList toolProperties(const std::string& typeId = "IDL:RTC/TimedString:1.0") {
  return {{"dataport.dataflow_type", "push"},
          {"dataport.interface_type", "corba_cdr"},
          {"dataport.subscription_type", "flush"},
          {"dataport.data_type", typeId}};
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

// ---------------------------------------------------------------------------------------------
// Samples of each type, and their octets as a peer writes them.

using Bytes = std::vector<CORBA::Octet>;

inline OpenRTM::CdrData toCdr(const Bytes& bytes) {
  OpenRTM::CdrData data;
  data.length(static_cast<CORBA::ULong>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), data.get_buffer());
  return data;
}

/// CDR octets written field by field in one byte order, each field aligned from the first octet,
/// without the runtime's codec: what a peer built on another ORB sends.
class CdrBytes {
public:
  explicit CdrBytes(bool littleEndian) : m_little(littleEndian) {}

  CdrBytes& ulong(CORBA::ULong value) { return put(&value, sizeof value); }
  CdrBytes& slong(CORBA::Long value) { return put(&value, sizeof value); }
  CdrBytes& dbl(CORBA::Double value) { return put(&value, sizeof value); }
  /// A string: its length with the terminator, its octets, the terminator.
  CdrBytes& text(const std::string& value) {
    ulong(static_cast<CORBA::ULong>(value.size() + 1));
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    m_bytes.push_back(0);
    return *this;
  }

  const Bytes& bytes() const { return m_bytes; }

private:
  CdrBytes& put(const void* value, std::size_t size) {
    m_bytes.resize((m_bytes.size() + size - 1) / size * size, 0);  // aligned to its own size
    const auto* octets = static_cast<const CORBA::Octet*>(value);
    Bytes field(octets, octets + size);
    const bool hostLittle = [] {
      const std::uint16_t one = 1;
      CORBA::Octet first;
      std::memcpy(&first, &one, 1);
      return first == 1;
    }();
    if (hostLittle != m_little) {
      std::reverse(field.begin(), field.end());
    }
    m_bytes.insert(m_bytes.end(), field.begin(), field.end());
    return *this;
  }

  bool m_little;
  Bytes m_bytes;
};

/// How the tests make, compare, show and encode samples of one type: make(index) is a sample
/// whose time stamp is index and whose every field differs with it, so that a sample read back
/// names the one that was written.
template <class T>
struct SampleTraits;

/// The time stamp make(index) gives every type: nsec too, so a swapped field shows.
inline RTC::Time indexTime(CORBA::ULong index) {
  RTC::Time tm;
  tm.sec = index;
  tm.nsec = (index * 7919u + 13u) % 1000000000u;
  return tm;
}

inline CdrBytes timeOctets(CORBA::ULong index, bool littleEndian) {
  const RTC::Time tm = indexTime(index);
  CdrBytes out(littleEndian);
  out.ulong(tm.sec).ulong(tm.nsec);
  return out;
}

inline bool sameTime(const RTC::Time& a, const RTC::Time& b) {
  return a.sec == b.sec && a.nsec == b.nsec;
}

template <>
struct SampleTraits<RTC::TimedString> {
  static constexpr const char* name = "TimedString";
  static constexpr const char* repositoryId = "IDL:RTC/TimedString:1.0";
  /// A type whose name a type check must not mistake for this one's.
  static constexpr const char* neighbour = "TimedStringSeq";

  static std::string textOf(CORBA::ULong index) { return "sample " + std::to_string(index); }
  static RTC::TimedString make(CORBA::ULong index) {
    RTC::TimedString sample;
    sample.tm = indexTime(index);
    sample.data = textOf(index).c_str();
    return sample;
  }
  static bool equal(const RTC::TimedString& a, const RTC::TimedString& b) {
    return sameTime(a.tm, b.tm) && std::strcmp(a.data.in(), b.data.in()) == 0;
  }
  static std::string describe(const RTC::TimedString& s) {
    return std::to_string(s.tm.sec) + "." + std::to_string(s.tm.nsec) + " \"" + s.data.in() + "\"";
  }
  static Bytes wire(CORBA::ULong index, bool littleEndian) {
    return timeOctets(index, littleEndian).text(textOf(index)).bytes();
  }
};

template <>
struct SampleTraits<RTC::TimedLong> {
  static constexpr const char* name = "TimedLong";
  static constexpr const char* repositoryId = "IDL:RTC/TimedLong:1.0";
  static constexpr const char* neighbour = "TimedLongSeq";

  static CORBA::Long valueOf(CORBA::ULong index) {
    return -static_cast<CORBA::Long>(index % 1000000u) * 1001 - 7;  // negative: every octet set
  }
  static RTC::TimedLong make(CORBA::ULong index) {
    RTC::TimedLong sample;
    sample.tm = indexTime(index);
    sample.data = valueOf(index);
    return sample;
  }
  static bool equal(const RTC::TimedLong& a, const RTC::TimedLong& b) {
    return sameTime(a.tm, b.tm) && a.data == b.data;
  }
  static std::string describe(const RTC::TimedLong& s) {
    return std::to_string(s.tm.sec) + "." + std::to_string(s.tm.nsec) + " " +
           std::to_string(s.data);
  }
  static Bytes wire(CORBA::ULong index, bool littleEndian) {
    return timeOctets(index, littleEndian).slong(valueOf(index)).bytes();
  }
};

template <>
struct SampleTraits<RTC::TimedDoubleSeq> {
  static constexpr const char* name = "TimedDoubleSeq";
  static constexpr const char* repositoryId = "IDL:RTC/TimedDoubleSeq:1.0";
  static constexpr const char* neighbour = "TimedDouble";

  /// index % 4 values: samples of one connection differ in length, some are empty.
  static std::vector<CORBA::Double> valuesOf(CORBA::ULong index) {
    std::vector<CORBA::Double> values;
    for (CORBA::ULong k = 0; k < index % 4; ++k) {
      values.push_back(-static_cast<CORBA::Double>(index) - 0.25 * (k + 1));
    }
    return values;
  }
  static RTC::TimedDoubleSeq make(CORBA::ULong index) {
    RTC::TimedDoubleSeq sample;
    sample.tm = indexTime(index);
    const std::vector<CORBA::Double> values = valuesOf(index);
    sample.data.length(static_cast<CORBA::ULong>(values.size()));
    std::copy(values.begin(), values.end(), sample.data.get_buffer());
    return sample;
  }
  static bool equal(const RTC::TimedDoubleSeq& a, const RTC::TimedDoubleSeq& b) {
    if (!sameTime(a.tm, b.tm) || a.data.length() != b.data.length()) {
      return false;
    }
    for (CORBA::ULong i = 0; i < a.data.length(); ++i) {
      if (a.data[i] != b.data[i]) {
        return false;
      }
    }
    return true;
  }
  static std::string describe(const RTC::TimedDoubleSeq& s) {
    std::ostringstream out;
    out << s.tm.sec << '.' << s.tm.nsec << " [";
    for (CORBA::ULong i = 0; i < s.data.length(); ++i) {
      out << (i == 0 ? "" : ",") << s.data[i];
    }
    out << ']';
    return out.str();
  }
  static Bytes wire(CORBA::ULong index, bool littleEndian) {
    const std::vector<CORBA::Double> values = valuesOf(index);
    CdrBytes out = timeOctets(index, littleEndian);
    out.ulong(static_cast<CORBA::ULong>(values.size()));
    for (CORBA::Double value : values) {
      out.dbl(value);
    }
    return out.bytes();
  }
};

// ---------------------------------------------------------------------------------------------
// The cases typed suites run over: a sample type and the byte order its connections ask for.

// The byte order a case's connector profiles name (dataport.serializer.cdr.endian). Types, not
// values, so that test names and failures show them: a typed suite's instances are named by
// their TypeParam, PortCase<RTC::TimedLong, tolvan::test::BigEndian>. (A name generator would
// go into the suite's name, which ctest's test discovery does not read back.)
struct NoEndianKey {
  static constexpr const char* endian = nullptr;  // the ports agree on their default
};
struct LittleEndian {
  static constexpr const char* endian = "little";
};
struct BigEndian {
  static constexpr const char* endian = "big";
};

template <class T, class Endian = NoEndianKey>
struct PortCase {
  using Sample = T;
  using Order = Endian;
};

/// The types of the tests whose byte order comes from their own table.
using SampleTypes = ::testing::Types<PortCase<RTC::TimedString>, PortCase<RTC::TimedLong>,
                                     PortCase<RTC::TimedDoubleSeq>>;
/// The types of the data path's tests, each with connections in either byte order.
using SampleTypesInBothOrders = ::testing::Types<
    PortCase<RTC::TimedString, LittleEndian>, PortCase<RTC::TimedString, BigEndian>,
    PortCase<RTC::TimedLong, LittleEndian>, PortCase<RTC::TimedLong, BigEndian>,
    PortCase<RTC::TimedDoubleSeq, LittleEndian>, PortCase<RTC::TimedDoubleSeq, BigEndian>>;

/// One input and one output port of Case::Sample, active in the test ORB's root POA.
template <class Case>
class DataPortFixture : public OrbFixture {
protected:
  using Sample = typename Case::Sample;
  using Traits = SampleTraits<Sample>;

  void SetUp() override {
    m_in = std::make_unique<RTC::InPort<Sample>>("in", m_received);
    m_out = std::make_unique<RTC::OutPort<Sample>>("out", m_sent);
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

  /// Whether the case's connections carry little-endian octets.
  static constexpr bool littleEndian() { return !std::is_same_v<typename Case::Order, BigEndian>; }

  /// The connect tool's properties for the case's type, naming its byte order if it has one.
  static PropertyList caseProperties() {
    PropertyList properties = toolProperties(Traits::repositoryId);
    if (const char* endian = Case::Order::endian) {
      properties.emplace_back("dataport.serializer.cdr.endian", endian);
    }
    return properties;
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

  /// Connects with the case's properties and expects success; returns the connector id.
  std::string connectOrFail(Order order = Order::OutFirst,
                            const PropertyList& properties = caseProperties()) {
    RTC::ConnectorProfile profile;
    const RTC::ReturnCode_t rc = connect(order, properties, profile);
    EXPECT_EQ(rc, RTC::RTC_OK);
    return profile.connector_id.in();
  }

  /// Writes the sample of the given index; the write's result.
  bool write(CORBA::ULong index) {
    m_sent = Traits::make(index);
    return m_out->write();
  }

  /// Writes a sample with the given stamp and text; the write's result.
  bool write(CORBA::ULong sec, const std::string& text) {
    static_assert(std::is_same_v<Sample, RTC::TimedString>, "a text is a TimedString's");
    m_sent = timedString(sec, text);
    return m_out->write();
  }

  /// Expects the bound variable to hold the sample of the given index, whole.
  void expectReceived(CORBA::ULong index) const {
    EXPECT_TRUE(Traits::equal(m_received, Traits::make(index)))
        << "read " << Traits::describe(m_received) << ", written "
        << Traits::describe(Traits::make(index));
  }

  /// Reads everything waiting; the time stamps in order, each sample checked whole against the
  /// one written with that index.
  std::vector<CORBA::ULong> drainChecked() {
    std::vector<CORBA::ULong> indices;
    while (!m_in->isEmpty()) {
      EXPECT_TRUE(m_in->read()) << "isEmpty said a sample was waiting";
      expectReceived(m_received.tm.sec);
      indices.push_back(m_received.tm.sec);
    }
    return indices;
  }

  Sample m_received;  // before the ports: they bind to these
  Sample m_sent;
  std::unique_ptr<RTC::InPort<Sample>> m_in;
  std::unique_ptr<RTC::OutPort<Sample>> m_out;
};

/// The ports of the tests that are about connections, not types.
using StringPortFixture = DataPortFixture<PortCase<RTC::TimedString>>;

}  // namespace tolvan::test
