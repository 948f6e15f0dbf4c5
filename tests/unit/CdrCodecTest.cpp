// SPDX-License-Identifier: Apache-2.0
// Tests of the sample codec: TimedString bytes in both orders, and payloads that must be refused.
#include <rtm/detail/CdrCodec.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<CORBA::Octet>;
using Codec = RTC::detail::CdrCodec<RTC::TimedString>;

// omniORB's string marshalling needs an initialised ORB (its code sets); no endpoint is opened.
class OrbEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    int argc = 0;
    m_orb = CORBA::ORB_init(argc, nullptr);
  }
  void TearDown() override { m_orb->destroy(); }

private:
  CORBA::ORB_var m_orb;
};
const auto* const orbEnvironment = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

Bytes toBytes(const OpenRTM::CdrData& data) {
  return Bytes(data.get_buffer(), data.get_buffer() + data.length());
}

bool decode(const Bytes& bytes, bool little, RTC::TimedString& out) {
  return Codec::decode(bytes.data(), static_cast<CORBA::ULong>(bytes.size()), little, out);
}

struct WireCase {
  const char* name;
  bool little;
  const char* text;
  Bytes bytes;  // written out by hand: sec, nsec, string length (with NUL), text, NUL
};

const WireCase wireCases[] = {
    {"Little",
     true,
     "hi",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x03, 0x00, 0x00, 0x00, 'h', 'i', 0x00}},
    {"Big",
     false,
     "hi",
     {0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x00, 0x03, 'h', 'i', 0x00}},
    {"EmptyText",
     true,
     "",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x01, 0x00, 0x00, 0x00, 0x00}},
};

void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

class CdrCodecWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(CdrCodecWire, EncodesAndDecodesTheHandWrittenBytes) {
  const WireCase& c = GetParam();
  RTC::TimedString sample;
  sample.tm.sec = 0x01020304;
  sample.tm.nsec = 0x0a0b0c0d;
  sample.data = c.text;

  OpenRTM::CdrData encoded;
  Codec::encode(sample, c.little, encoded);
  EXPECT_EQ(toBytes(encoded), c.bytes);

  RTC::TimedString decoded;
  ASSERT_TRUE(decode(c.bytes, c.little, decoded));
  EXPECT_EQ(decoded.tm.sec, 0x01020304u);
  EXPECT_EQ(decoded.tm.nsec, 0x0a0b0c0du);
  EXPECT_STREQ(decoded.data.in(), c.text);
}

INSTANTIATE_TEST_SUITE_P(TimedString, CdrCodecWire, ::testing::ValuesIn(wireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CdrCodec, DecodesFromAnUnalignedBuffer) {
  const Bytes& valid = wireCases[0].bytes;
  Bytes shifted(valid.size() + 1);
  std::copy(valid.begin(), valid.end(), shifted.begin() + 1);
  RTC::TimedString decoded;
  ASSERT_TRUE(
      Codec::decode(shifted.data() + 1, static_cast<CORBA::ULong>(valid.size()), true, decoded));
  EXPECT_EQ(decoded.tm.sec, 0x01020304u);
  EXPECT_STREQ(decoded.data.in(), "hi");
}

struct MalformedCase {
  const char* name;
  Bytes bytes;  // little-endian
};

const MalformedCase malformedCases[] = {
    {"Empty", {}},
    {"TruncatedHeader", {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c}},
    {"NoStringLength", {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a}},
    {"StringLengthZero", {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x00, 0x00, 0x00, 0x00}},
    {"StringLengthPastEnd",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x0a, 0x00, 0x00, 0x00, 'h', 'i', 0x00}},
    {"NoTerminator",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x03, 0x00, 0x00, 0x00, 'h', 'i', '!'}},
    {"OneExtraByte",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x03, 0x00, 0x00, 0x00, 'h', 'i', 0x00,
      0x00}},
    {"BigEndianReadAsLittle",  // the length 0x03000000 runs past the end
     {0x01, 0x02, 0x03, 0x04, 0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x00, 0x03, 'h', 'i', 0x00}},
    {"NulInsideTheText",  // "he\0lo": a string cannot hold it, so it is not shortened to "he"
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x06, 0x00, 0x00, 0x00, 'h', 'e', 0x00, 'l',
      'o', 0x00}},
    {"NulFirst",
     {0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class CdrCodecMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CdrCodecMalformed, DecodeFails) {
  RTC::TimedString decoded;
  EXPECT_FALSE(decode(GetParam().bytes, true, decoded));
}

INSTANTIATE_TEST_SUITE_P(TimedString, CdrCodecMalformed, ::testing::ValuesIn(malformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// TimedString is read and written without omniORB's streams; both must agree on every payload.
TEST(CdrCodec, TimedStringAgreesWithOmniOrbsStreams) {
  using Streams = RTC::detail::CdrStreamCodec<RTC::TimedString>;
  std::string allOctets;
  for (int c = 1; c < 256; ++c) {
    allOctets.push_back(static_cast<char>(c));
  }
  // Long texts take the backward copy when the decoded text lands just above the payload.
  const std::string texts[] = {"", "hi", allOctets, std::string(70000, 'x')};
  for (const std::string& text : texts) {
    for (const bool little : {true, false}) {
      RTC::TimedString sample;
      sample.tm.sec = 0x01020304;
      sample.tm.nsec = 0x0a0b0c0d;
      sample.data = text.c_str();
      OpenRTM::CdrData ours;
      OpenRTM::CdrData theirs;
      Codec::encode(sample, little, ours);
      Streams::encode(sample, little, theirs);
      ASSERT_EQ(toBytes(ours), toBytes(theirs)) << text.size() << " octets, little " << little;
      RTC::TimedString decoded;
      ASSERT_TRUE(Codec::decode(theirs.get_buffer(), theirs.length(), little, decoded));
      EXPECT_EQ(decoded.tm.sec, sample.tm.sec);
      EXPECT_EQ(decoded.tm.nsec, sample.tm.nsec);
      EXPECT_EQ(std::string(decoded.data.in()), text);
    }
  }
  // Refusals and acceptances match too, except for a NUL inside the text: the streams would
  // shorten the text, the codec refuses it.
  std::vector<Bytes> payloads;
  for (const MalformedCase& c : malformedCases) {
    if (std::string(c.name).rfind("Nul", 0) != 0) {
      payloads.push_back(c.bytes);
    }
  }
  for (const Bytes& bytes : payloads) {
    RTC::TimedString ours;
    RTC::TimedString theirs;
    const auto size = static_cast<CORBA::ULong>(bytes.size());
    const bool accepted = Codec::decode(bytes.data(), size, true, ours);
    ASSERT_EQ(accepted, Streams::decode(bytes.data(), size, true, theirs)) << bytes.size();
    if (accepted) {
      EXPECT_STREQ(ours.data.in(), theirs.data.in());
    }
  }
}

}  // namespace
