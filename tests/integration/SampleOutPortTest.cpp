// SPDX-License-Identifier: Apache-2.0
// rtc-send's output port for any basic type: what it writes is what the runtime's typed input
// port reads, in both byte orders.
#include "DataPortFixture.h"
#include "OrbFixture.h"

#include <SampleCdr.h>
#include <SampleOutPort.h>
#include <SampleText.h>
#include <SampleTypes.h>

#include <rtm/InPort.h>
#include <rtm/detail/CdrCodec.h>

#include <gtest/gtest.h>

#include <string>

namespace tolvan::test {
namespace {

using tools::SampleValue;

// Writes value through a SampleOutPort of typeName connected in byte order endian to an
// InPort<T>, and returns what the input port read, seen through the same type's shape.
template <class T>
SampleValue carried(const char* typeName, const std::string& text, const char* endian) {
  TestOrb& orb = TestOrb::instance();
  // The result is dereferenced unchecked, so typeName must be one that findSampleType knows.
  const tools::SampleType& type = *tools::findSampleType(typeName);
  const SampleValue value = tools::parseSampleText(type.shape, text);
  T received;
  RTC::InPort<T> in("in", received);
  tools::SampleOutPort out("out", type);
  EXPECT_TRUE(in.activate(orb.orb(), orb.rootPoa()));
  EXPECT_TRUE(out.activate(orb.orb(), orb.rootPoa()));
  // type.id puts the type under test into the connector's properties, and endian sets the byte
  // order on the wire, so each call covers one pair of type and order.
  const PropertyList properties =
      withProperty(toolProperties(type.id), "dataport.serializer.cdr.endian", endian);
  RTC::ConnectorProfile profile = makeProfile({out.getPortRef(), in.getPortRef()}, properties);
  EXPECT_EQ(out.connect(profile), RTC::RTC_OK);
  // The read follows the write with no wait between them, so the sample has to be in the input
  // port by the time write() returns.
  EXPECT_TRUE(out.write(value));
  EXPECT_TRUE(in.read());
  out.disconnect_all();

  OpenRTM::CdrData octets;
  // Encoding the typed struct and decoding it by shape gives a SampleValue the caller can compare.
  // Both calls take the same flag whatever endian is, so this second conversion does not depend on
  // the order under test.
  RTC::detail::CdrCodec<T>::encode(received, true, octets);
  return tools::decodeSample(type.shape, octets.get_buffer(), octets.length(), true);
}

TEST(SampleOutPort, WritesEachTypeAsItsTypedInputPortReadsIt) {
  // Builds "0.25,1.25,...,9999.25". A fraction of .25 is exact in binary, so the doubles can be
  // compared for equality, and 10000 of them make 80000 bytes of data in one sample.
  const std::string manyDoubles = [] {
    std::string list;
    for (int i = 0; i < 10000; ++i) {
      list += (i == 0 ? "" : ",") + std::to_string(i) + ".25";
    }
    return list;
  }();
  for (const char* endian : {"little", "big"}) {
    SCOPED_TRACE(endian);
    const struct {
      const char* type;
      std::string text;
      // A plain function pointer hides T, so instantiations for different types fit in one array.
      SampleValue (*carry)(const char*, const std::string&, const char*);
    } cases[] = {
        {"TimedLong", "-123456", &carried<RTC::TimedLong>},
        {"TimedBoolean", "true", &carried<RTC::TimedBoolean>},
        {"TimedString", "caf\xc3\xa9 \x1b[2J\t!", &carried<RTC::TimedString>},
        {"TimedWString", "\xce\xb1\xce\xb2 \xf0\x9f\x98\x80", &carried<RTC::TimedWString>},
        {"TimedDoubleSeq", manyDoubles, &carried<RTC::TimedDoubleSeq>},
        {"TimedShortSeq", "", &carried<RTC::TimedShortSeq>},
        {"TimedStringSeq", "[\"a,b\",\"\"]", &carried<RTC::TimedStringSeq>},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.type);
      const tools::SampleType& type = *tools::findSampleType(c.type);
      EXPECT_EQ(c.carry(c.type, c.text, endian), tools::parseSampleText(type.shape, c.text));
    }
  }
}

TEST(SampleOutPort, AValueTheTypeCannotCarrySendsNothing) {
  TestOrb::instance();
  const tools::SampleType& type = *tools::findSampleType("TimedString");
  SampleValue value = tools::parseSampleText(type.shape, "x");
  // The text is replaced after parsing, and the explicit length 3 keeps the embedded NUL: built
  // from the literal alone, the string would end after "a". A CORBA string cannot hold a NUL.
  value.items[1].text = std::string("a\0b", 3);
  tools::SampleOutPort out("out", type);
  // The port is neither activated nor connected, so the exception comes from the value and not
  // from a peer.
  EXPECT_THROW(out.write(value), tools::SampleError);
}

}  // namespace
}  // namespace tolvan::test
