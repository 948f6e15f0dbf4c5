// SPDX-License-Identifier: Apache-2.0
// Tests of the tools' sample codec: every basic data type through its TypeCode, against the
// octets the IDL stubs write, and text, JSON and CSV both ways.
#include <SampleCdr.h>
#include <SampleCsv.h>
#include <SampleJson.h>
#include <SampleText.h>
#include <SampleTypes.h>

#include <OrbFixture.h>
#include <rtm/detail/CdrCodec.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tolvan::tools;
using Bytes = std::vector<CORBA::Octet>;

// The stubs' wide-character marshalling needs an initialised ORB (its code sets).
class SampleCodecTest : public ::testing::Test {
protected:
  // Called for its effect alone, hence the cast to void. It runs before each body because the
  // bodies call the stubs' marshalling, directly or through the table of cases.
  void SetUp() override { (void)tolvan::test::TestOrb::instance(); }
};

// Accepts a short name or a full repository ID, as the tests below use both. It throws instead of
// returning null so that callers can bind a reference at once; a mistyped name then fails the
// running test with the name in the message.
const SampleType& typeNamed(const std::string& name) {
  const SampleType* type = findSampleType(name);
  if (type == nullptr) {
    throw std::runtime_error("no type " + name);
  }
  return *type;
}

// What omniORB's generated marshalling writes for value.
template <class T>
Bytes stubOctets(const T& value, bool little) {
  // The codec fills a CORBA sequence that dies with this function, so the octets are copied out by
  // pointer range. The argument little selects the byte order of the encoding, independent of the
  // machine the test runs on.
  OpenRTM::CdrData data;
  RTC::detail::CdrStreamCodec<T>::encode(value, little, data);
  return Bytes(data.get_buffer(), data.get_buffer() + data.length());
}

// Takes the value by copy and needs a tm member, which is why the Time row of the table is built
// directly. Seconds and nanoseconds differ so that a swap would show. The JSON prefix in
// EveryTypeAgreesWithTheStubsBothWays repeats both numbers and has to change with them.
template <class T>
T stamped(T value) {
  value.tm.sec = 1700000000;
  value.tm.nsec = 123456789;
  return value;
}

// The length is set before the first assignment, because indexing a CORBA sequence does not make
// it grow. Callers name Element explicitly: an empty list, as in the TimedUShortSeq row, offers
// nothing to deduce it from.
template <class Seq, class Element>
Seq sequenceOf(std::initializer_list<Element> elements) {
  Seq seq;
  seq.length(static_cast<CORBA::ULong>(elements.size()));
  CORBA::ULong i = 0;
  for (const Element& element : elements) {
    seq[i++] = element;
  }
  return seq;
}

// The stub member is a function and not stored octets, so that one row serves both byte orders. A
// null jsonData means the type has no data member of its own, as with Time, and the checks on
// "data" are then skipped.
struct TypeCase {
  const char* type;
  std::function<Bytes(bool little)> stub;  // a value written by the IDL stubs
  const char* compact;                      // its compact text
  const char* jsonData;                     // its data as JSON
};

// Ends in zero because it is assigned to wide string members as a pointer. The assignment copies
// the text, so several rows can share the array.
const CORBA::WChar euroText[] = {'A', 0x20ac, 0};

const std::vector<TypeCase>& typeCases() {
  static const std::vector<TypeCase> cases = {
      {"Time", [](bool l) { return stubOctets(RTC::Time{7, 8}, l); }, R"({"sec":7,"nsec":8})",
       nullptr},
      {"TimedState", [](bool l) { RTC::TimedState v{}; v.data = -3; return stubOctets(stamped(v), l); },
       "-3", "-3"},
      {"TimedShort", [](bool l) { RTC::TimedShort v{}; v.data = -32768; return stubOctets(stamped(v), l); },
       "-32768", "-32768"},
      {"TimedLong", [](bool l) { RTC::TimedLong v{}; v.data = -2147483647 - 1; return stubOctets(stamped(v), l); },
       "-2147483648", "-2147483648"},
      {"TimedUShort", [](bool l) { RTC::TimedUShort v{}; v.data = 65535; return stubOctets(stamped(v), l); },
       "65535", "65535"},
      {"TimedULong", [](bool l) { RTC::TimedULong v{}; v.data = 4294967295u; return stubOctets(stamped(v), l); },
       "4294967295", "4294967295"},
      {"TimedFloat", [](bool l) { RTC::TimedFloat v{}; v.data = 0.1f; return stubOctets(stamped(v), l); },
       "0.1", "0.1"},
      {"TimedDouble", [](bool l) { RTC::TimedDouble v{}; v.data = -2.5e-300; return stubOctets(stamped(v), l); },
       "-2.5e-300", "-2.5e-300"},
      {"TimedChar", [](bool l) { RTC::TimedChar v{}; v.data = 'x'; return stubOctets(stamped(v), l); },
       "x", R"("x")"},
      {"TimedWChar", [](bool l) { RTC::TimedWChar v{}; v.data = 0x20ac; return stubOctets(stamped(v), l); },
       "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"TimedBoolean", [](bool l) { RTC::TimedBoolean v{}; v.data = true; return stubOctets(stamped(v), l); },
       "true", "true"},
      {"TimedOctet", [](bool l) { RTC::TimedOctet v{}; v.data = 255; return stubOctets(stamped(v), l); },
       "255", "255"},
      {"TimedString", [](bool l) { RTC::TimedString v{}; v.data = "h\xc3\xa9, \"x\""; return stubOctets(stamped(v), l); },
       "h\xc3\xa9, \"x\"", "\"h\xc3\xa9, \\\"x\\\"\""},
      {"TimedWString", [](bool l) { RTC::TimedWString v{}; v.data = euroText; return stubOctets(stamped(v), l); },
       "A\xe2\x82\xac", "\"A\xe2\x82\xac\""},
      {"TimedShortSeq", [](bool l) { RTC::TimedShortSeq v{}; v.data = sequenceOf<RTC::TimedShortSeq::_data_seq, CORBA::Short>({1, -2}); return stubOctets(stamped(v), l); },
       "[1,-2]", "[1,-2]"},
      {"TimedLongSeq", [](bool l) { RTC::TimedLongSeq v{}; v.data = sequenceOf<RTC::TimedLongSeq::_data_seq, CORBA::Long>({3}); return stubOctets(stamped(v), l); },
       "[3]", "[3]"},
      {"TimedUShortSeq", [](bool l) { RTC::TimedUShortSeq v{}; v.data = sequenceOf<RTC::TimedUShortSeq::_data_seq, CORBA::UShort>({}); return stubOctets(stamped(v), l); },
       "[]", "[]"},
      {"TimedULongSeq", [](bool l) { RTC::TimedULongSeq v{}; v.data = sequenceOf<RTC::TimedULongSeq::_data_seq, CORBA::ULong>({4294967295u, 0}); return stubOctets(stamped(v), l); },
       "[4294967295,0]", "[4294967295,0]"},
      {"TimedFloatSeq", [](bool l) { RTC::TimedFloatSeq v{}; v.data = sequenceOf<RTC::TimedFloatSeq::_data_seq, CORBA::Float>({1.5f, -0.3f}); return stubOctets(stamped(v), l); },
       "[1.5,-0.3]", "[1.5,-0.3]"},
      {"TimedDoubleSeq", [](bool l) { RTC::TimedDoubleSeq v{}; v.data = sequenceOf<RTC::TimedDoubleSeq::_data_seq, CORBA::Double>({0.1, 1e300}); return stubOctets(stamped(v), l); },
       "[0.1,1e+300]", "[0.1,1e+300]"},
      {"TimedCharSeq", [](bool l) { RTC::TimedCharSeq v{}; v.data = sequenceOf<RTC::TimedCharSeq::_data_seq, CORBA::Char>({'a', ','}); return stubOctets(stamped(v), l); },
       R"(["a",","])", R"(["a",","])"},
      {"TimedWCharSeq", [](bool l) { RTC::TimedWCharSeq v{}; v.data = sequenceOf<RTC::TimedWCharSeq::_data_seq, CORBA::WChar>({'a', 0x3b1}); return stubOctets(stamped(v), l); },
       "[\"a\",\"\xce\xb1\"]", "[\"a\",\"\xce\xb1\"]"},
      {"TimedBooleanSeq", [](bool l) { RTC::TimedBooleanSeq v{}; v.data = sequenceOf<RTC::TimedBooleanSeq::_data_seq, CORBA::Boolean>({true, false}); return stubOctets(stamped(v), l); },
       "[true,false]", "[true,false]"},
      {"TimedOctetSeq", [](bool l) { RTC::TimedOctetSeq v{}; v.data = sequenceOf<RTC::TimedOctetSeq::_data_seq, CORBA::Octet>({0, 200}); return stubOctets(stamped(v), l); },
       "[0,200]", "[0,200]"},
      {"TimedStringSeq", [](bool l) { RTC::TimedStringSeq v{}; v.data.length(2); v.data[0] = "a,b"; v.data[1] = ""; return stubOctets(stamped(v), l); },
       R"(["a,b",""])", R"(["a,b",""])"},
      {"TimedWStringSeq", [](bool l) { RTC::TimedWStringSeq v{}; v.data.length(1); v.data[0] = euroText; return stubOctets(stamped(v), l); },
       "[\"A\xe2\x82\xac\"]", "[\"A\xe2\x82\xac\"]"},
  };
  return cases;
}

// Every type decodes what the stubs write, in both orders, and writes it back: the same
// octets (the wide types aside, whose stubs write a byte-order mark), then through JSON and
// the compact text to the same value.
TEST_F(SampleCodecTest, EveryTypeAgreesWithTheStubsBothWays) {
  // A type known to the codec but without a row would otherwise go untested in silence; the
  // differing counts stop the test here.
  ASSERT_EQ(knownSampleTypes().size(), typeCases().size());
  for (const TypeCase& c : typeCases()) {
    const SampleType& type = typeNamed(c.type);
    // Looks the type up a second time by its full ID and expects to land on the same short name.
    EXPECT_EQ(typeNamed(type.id).shortName, c.type);
    for (const bool little : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (little ? " little-endian" : " big-endian"));
      const Bytes stub = c.stub(little);
      const SampleValue value = decodeSample(type.shape, stub.data(), stub.size(), little);
      EXPECT_EQ(compactText(type.shape, value), c.compact);
      const Bytes ours = encodeSample(type.shape, value, little);
      // The stubs leave padding as their buffer held it, and write a byte-order mark in
      // wide strings: compare octets only where neither happens.
      const std::string name = c.type;
      // In the TimedDoubleSeq row the stamp fills octets 0 to 7 and the count 8 to 11, so 12 to 15
      // are padding before the first double at 16. The search for "WString" catches TimedWString
      // and TimedWStringSeq alike. The types left out are still covered by the decoding below.
      if (name.find("WString") == std::string::npos && name != "TimedDoubleSeq" &&
          name != "TimedStringSeq") {
        EXPECT_EQ(ours, stub);
      }
      // The codec has to read its own octets back to the same value, in the same byte order. For
      // the types exempt from the comparison above, this is the check on what was encoded.
      EXPECT_EQ(decodeSample(type.shape, ours.data(), ours.size(), little), value);

      // The arrival time 5, 6 differs from the stamp inside the value, so mixing up the two would
      // be noticed.
      SampleRecord record{&type, value, SampleTime{5, 6}, "conn-1"};
      const std::string line = dumpJsonLine(sampleRecordToJson(record));
      if (c.jsonData != nullptr) {
        EXPECT_NE(line.find(std::string("\"data\":") + c.jsonData), std::string::npos) << line;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test. It pins the order type, tm, data at the head of the line, as the check
        // after it pins arrival and connector_id at the tail.
        EXPECT_EQ(line.rfind(R"({"type":")" + type.id + R"(","tm":{"sec":1700000000,"nsec":123456789},"data":)", 0), 0u) << line;
      }
      EXPECT_NE(line.find(R"("arrival":{"sec":5,"nsec":6},"connector_id":"conn-1"})"), std::string::npos);
      const SampleRecord back = parseSampleRecord(line);
      // Compares addresses: a parsed record has to refer to the very type object the lookup
      // returns, not to an equal copy.
      EXPECT_EQ(back.type, &type);
      EXPECT_EQ(back.value, value);
      EXPECT_EQ(back.connectorId, "conn-1");
      // Has to be fatal, since the next line dereferences the optional.
      ASSERT_TRUE(back.arrival.has_value());
      EXPECT_EQ(*back.arrival, (SampleTime{5, 6}));

      SampleValue fromText = parseSampleText(type.shape, c.compact);
      // In a stamped type items[0] is tm and items[1] the data. The stamp is copied over so that
      // the comparison judges the data alone. Time is no such record: its text already holds the
      // whole value, and overwriting items[0] would hide an error in sec.
      if (type.shape.isTimedRecord()) {
        fromText.items[0] = value.items[0];  // text gives the data only
      }
      EXPECT_EQ(fromText, value);
    }
  }
}

// Seconds 1 and nanoseconds 2 as two 32-bit numbers. The eight octets leave the next position
// aligned for a length or a long, so the cases below can append one without padding.
Bytes timedHeader(bool little) {
  return little ? Bytes{1, 0, 0, 0, 2, 0, 0, 0} : Bytes{0, 0, 0, 1, 0, 0, 0, 2};
}

// Appends the length one octet at a time, the cast keeping the low eight bits of each shift: 2
// becomes 2, 0, 0, 0 little-endian and 0, 0, 0, 2 big-endian. The length is not checked against
// the tail, which lets the malformed cases announce more than they hold.
Bytes withLength(Bytes head, std::uint32_t length, bool little, const Bytes& tail) {
  for (int i = 0; i < 4; ++i) {
    head.push_back(static_cast<CORBA::Octet>(little ? length >> (8 * i) : length >> (24 - 8 * i)));
  }
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Wide strings as others write them: a byte-order mark in either order, or none (big-endian),
// whatever order the message itself has; a supplementary character as a surrogate pair.
TEST_F(SampleCodecTest, WideTextFromUtf16Octets) {
  const SampleType& wstring = typeNamed("TimedWString");
  const SampleType& wchar = typeNamed("TimedWChar");
  struct WideCase {
    const char* name;
    const SampleType& type;
    bool lengthFirst;  // wstring: a ulong of octets; wchar: one octet
    Bytes units;
    const char* utf8;
  };
  // The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200, which is U+1F600 and takes four
  // octets in UTF-8. In a wide string, a half without its partner becomes U+FFFD and the text
  // after it is kept; RefusesMalformedOctets shows that a single wide character of that sort is
  // refused instead.
  const WideCase cases[] = {
      {"BomBig", wstring, true, {0xfe, 0xff, 0x00, 0x41, 0x20, 0xac}, "A\xe2\x82\xac"},
      {"BomLittle", wstring, true, {0xff, 0xfe, 0x41, 0x00, 0xac, 0x20}, "A\xe2\x82\xac"},
      {"NoBom", wstring, true, {0x00, 0x41, 0x20, 0xac}, "A\xe2\x82\xac"},
      {"Pair", wstring, true, {0xd8, 0x3d, 0xde, 0x00}, "\xf0\x9f\x98\x80"},
      {"LoneSurrogate", wstring, true, {0xd8, 0x3d, 0x00, 0x41}, "\xef\xbf\xbd" "A"},
      {"Empty", wstring, true, {}, ""},
      // A mark, then U+FEFF as text: written back with a mark in front, or it would be lost.
      {"MarkThenZeroWidthSpace", wstring, true, {0xfe, 0xff, 0xfe, 0xff, 0x00, 0x41},
       "\xef\xbb\xbf" "A"},
      {"CharZeroWidthSpace", wchar, false, {0xfe, 0xff, 0xfe, 0xff}, "\xef\xbb\xbf"},
      {"CharNoBom", wchar, false, {0x20, 0xac}, "\xe2\x82\xac"},
      {"CharBomLittle", wchar, false, {0xff, 0xfe, 0xac, 0x20}, "\xe2\x82\xac"},
      {"CharPair", wchar, false, {0xd8, 0x3d, 0xde, 0x00}, "\xf0\x9f\x98\x80"},
  };
  for (const WideCase& c : cases) {
    for (const bool little : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (little ? " little" : " big"));
      // Only the header and the length follow the message's byte order. The units go in exactly as
      // the table has them in both rounds, which shows that their order comes from the mark or its
      // absence.
      Bytes octets = timedHeader(little);
      // The length of a wide string counts octets, not characters: NoBom announces 4 for two
      // characters. A wide character has a single count octet in front and needs no alignment.
      if (c.lengthFirst) {
        octets = withLength(octets, static_cast<std::uint32_t>(c.units.size()), little, c.units);
      } else {
        octets.push_back(static_cast<CORBA::Octet>(c.units.size()));
        octets.insert(octets.end(), c.units.begin(), c.units.end());
      }
      const SampleValue value = decodeSample(c.type.shape, octets.data(), octets.size(), little);
      EXPECT_EQ(compactText(c.type.shape, value), c.utf8);
      // Written back big-endian without a mark, which reads as the same value.
      const Bytes again = encodeSample(c.type.shape, value, little);
      // Compares values and not octets, because the mark in the input need not come back:
      // BomLittle, for one, returns as big-endian units.
      EXPECT_EQ(decodeSample(c.type.shape, again.data(), again.size(), little), value);
    }
  }
}

// Text of a peer travels unchanged into the compact form; JSON escapes control characters and
// replaces octets that are no UTF-8, so the line stays one valid JSON line.
TEST_F(SampleCodecTest, ControlCharactersAndInvalidUtf8) {
  const SampleType& type = typeNamed("TimedString");
  SampleValue value = zeroValue(type.shape);
  // Covers the kinds that are treated differently: escape, carriage return, newline and tab; DEL;
  // U+0085 as valid UTF-8; and the octet ff, which cannot occur in UTF-8. Index 1 is the data,
  // behind the stamp.
  value.items[1].text = "\x1b[2J\r\nline\t\x7f\xc2\x85\xff";
  const Bytes octets = encodeSample(type.shape, value, true);
  const SampleValue back = decodeSample(type.shape, octets.data(), octets.size(), true);
  EXPECT_EQ(compactText(type.shape, back), value.items[1].text);
  const std::string line = dumpJsonLine(sampleToJson(type.shape, back));
  EXPECT_EQ(line, "{\"tm\":{\"sec\":0,\"nsec\":0},\"data\":\"\\u001b[2J\\r\\nline\\t\x7f\xc2\x85\xef\xbf\xbd\"}");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(nlohmann::ordered_json::accept(line));

  // Every octet of a char survives JSON, read as Latin-1.
  const SampleShape& charShape = typeNamed("TimedChar").shape.members[1];
  // The counter is an unsigned and not an octet, which would wrap from 255 to 0 and never end the
  // loop. Octet 233, for example, travels as the character U+00E9 and comes back as 233.
  for (unsigned octet = 0; octet < 256; ++octet) {
    SampleValue c;
    c.number = octet;
    EXPECT_EQ(sampleFromJson(charShape, nlohmann::ordered_json::parse(
                                            dumpJsonLine(sampleToJson(charShape, c)))),
              c);
  }
}

// Sequences empty, of one and of 10,000 elements, through the stubs' octets and back.
TEST_F(SampleCodecTest, SequenceLengths) {
  const SampleType& longs = typeNamed("TimedLongSeq");
  const SampleType& strings = typeNamed("TimedStringSeq");
  // Zero takes the path without elements, and 10,000 makes the codec go well beyond a handful of
  // them. Both sequences get the same length in each round.
  for (const CORBA::ULong length : {0u, 1u, 10000u}) {
    SCOPED_TRACE(length);
    RTC::TimedLongSeq l{};
    RTC::TimedStringSeq s{};
    l.data.length(length);
    s.data.length(length);
    for (CORBA::ULong i = 0; i < length; ++i) {
      // The cast comes before the subtraction, since an unsigned i below 5000 would wrap. The
      // values run from -5000 upward, so the longest sequence holds negative numbers, zero and
      // positive ones.
      l.data[i] = static_cast<CORBA::Long>(i) - 5000;
      s.data[i] = std::to_string(i).c_str();
    }
    for (const bool little : {false, true}) {
      const Bytes lo = stubOctets(l, little);
      const SampleValue lv = decodeSample(longs.shape, lo.data(), lo.size(), little);
      // Fatal, because the check of the last element relies on the count. The last value is length
      // - 1 - 5000: 4999 for 10,000 elements and -5000 for one. An empty sequence has no last
      // element, hence the condition.
      ASSERT_EQ(lv.items[1].items.size(), length);
      if (length > 0) {
        EXPECT_EQ(lv.items[1].items.back().signedNumber, static_cast<std::int64_t>(length) - 5001);
      }
      // Longs can be compared octet by octet: they start at offset 12 and take four octets each,
      // so no padding occurs.
      EXPECT_EQ(encodeSample(longs.shape, lv, little), lo);
      EXPECT_EQ(parseDataText(longs.shape.members[1], dataText(longs.shape.members[1], lv.items[1])),
                lv.items[1]);
      const Bytes so = stubOctets(s, little);
      const SampleValue sv = decodeSample(strings.shape, so.data(), so.size(), little);
      ASSERT_EQ(sv.items[1].items.size(), length);
      const Bytes ours = encodeSample(strings.shape, sv, little);
      // Only the size is compared with the stubs here. The text "0" takes two octets with its NUL
      // and leaves two of padding before the next length, and the stubs do not set those to a
      // known value. The decoding that follows checks the content.
      EXPECT_EQ(ours.size(), so.size());
      EXPECT_EQ(decodeSample(strings.shape, ours.data(), ours.size(), little), sv);
    }
  }
}

// Octets that do not hold exactly one value are refused, saying where; a length announced past
// the end of the message is refused before anything is allocated for it.
TEST_F(SampleCodecTest, RefusesMalformedOctets) {
  struct BadCase {
    const char* type;
    Bytes octets;  // little-endian
    const char* message;
  };
  const Bytes head = timedHeader(true);
  // Each message names the place, with elements counted from zero. In the case of two strings the
  // first is a valid "a" plus padding, so the error falls on data[1]. The TimedDoubleSeq case
  // announces one element with eight octets left, but four of those are padding, so the length
  // passes and the double itself runs out of octets.
  const BadCase cases[] = {
      {"TimedOctetSeq", withLength(head, 0xffffffffu, true, {1, 2, 3}),
       "data: sequence of 4294967295 announced, longer than the 3 octets left"},
      {"TimedStringSeq", withLength(head, 200000000u, true, Bytes(64, 0)),
       "data: sequence of 200000000 announced"},
      {"TimedString", withLength(head, 0xfffffff0u, true, {'a', 0}),
       "data: string of 4294967280 announced"},
      {"TimedWString", withLength(head, 0x7ffffffeu, true, {0, 'a'}),
       "data: wide string of 2147483646 announced"},
      {"TimedLongSeq", withLength(head, 2, true, {1, 0, 0, 0}), "data: sequence of 2 announced"},
      {"TimedStringSeq", withLength(head, 2, true, {2, 0, 0, 0, 'a', 0, 0, 0, 9, 0, 0, 0}),
       "data[1]: string of 9 announced"},
      {"TimedDoubleSeq", withLength(head, 1, true, {0, 0, 0, 0, 1, 2, 3, 4}),
       "data[0]: the octets end"},
      {"TimedString", withLength(head, 3, true, {'a', 0, 0}), "data: string holds a NUL"},
      {"TimedString", withLength(head, 2, true, {'a', 'b'}), "data: string does not end"},
      {"TimedString", withLength(head, 0, true, {}), "data: string of length 0"},
      {"TimedWString", withLength(head, 3, true, {0, 'a', 0}), "data: wide string of 3 octets"},
      {"TimedBoolean", Bytes{1, 0, 0, 0, 2, 0, 0, 0, 2}, "data: boolean octet 2"},
      {"TimedWChar", Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1, 'a'}, "data: wide character of 1 octets"},
      {"TimedWChar", Bytes{1, 0, 0, 0, 2, 0, 0, 0, 2, 0xdf, 0xff},
       "data: wide character of one UTF-16 unit U+DFFF is half a surrogate pair"},
      {"TimedLong", Bytes{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9}, "1 octets follow the value"},
      {"TimedLong", Bytes{1, 0, 0, 0}, "tm.nsec: the octets end"},
      {"Time", Bytes{}, "sec: the octets end"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.message);
    const SampleType& type = typeNamed(c.type);
    try {
      (void)decodeSample(type.shape, c.octets.data(), c.octets.size(), true);
      // Reached only when decoding did not throw. It records the failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const SampleError& error) {
      // Compares just the start of the text, so a row may leave out the end of a message. Only
      // SampleError is caught: an exception of another type ends the test as a failure.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

// Text as a script writes it: numbers in range, booleans, comma and JSON lists; what cannot be
// a value of the type is refused naming the element.
TEST_F(SampleCodecTest, ValuesFromText) {
  // Exactly one of compact and message is set in each row, and the null one tells which outcome is
  // expected.
  struct TextCase {
    const char* type;
    const char* text;
    const char* compact;  // nullptr: refused
    const char* message;
  };
  // Spaces around a number are dropped, while those in strings are kept: "1, 2,3" gives [1,2,3]
  // but "a, b" gives "a" and " b". An empty text is an empty list, yet an empty place between
  // commas is an element that is no number. Results are compared as text, which also lets the nan
  // row pass, since a NaN never equals itself as a number.
  const TextCase cases[] = {
      {"TimedOctet", "255", "255", nullptr},
      {"TimedOctet", "256", nullptr, "data: \"256\" is out of range for octet"},
      {"TimedULong", "-1", nullptr, "data: \"-1\" is out of range for unsigned long"},
      {"TimedShort", " -7 ", "-7", nullptr},
      {"TimedLong", "12x", nullptr, "data: \"12x\" is no long"},
      {"TimedBoolean", "1", "true", nullptr},
      {"TimedBoolean", "yes", nullptr, "data: \"yes\" is no boolean"},
      {"TimedFloat", "1e39", nullptr, "data: \"1e39\" is out of range for float"},
      {"TimedFloat", "-3.4028235e+38", "-3.4028235e+38", nullptr},  // the lowest float
      {"TimedDouble", "nan", "nan", nullptr},
      {"TimedChar", "ab", nullptr, "data: a char is one octet"},
      {"TimedWChar", "\xce\xb1", "\xce\xb1", nullptr},
      {"TimedString", " kept as is ", " kept as is ", nullptr},
      {"TimedWString", "\xff", nullptr, "data: invalid UTF-8 at byte 1"},
      {"TimedLongSeq", "1, 2,3", "[1,2,3]", nullptr},
      {"TimedLongSeq", "", "[]", nullptr},
      {"TimedLongSeq", "[4, 5]", "[4,5]", nullptr},
      {"TimedLongSeq", "1,,3", nullptr, "data[1]: \"\" is no long"},
      {"TimedOctetSeq", "[1, 300]", nullptr, "data[1]: 300 is out of range for octet"},
      {"TimedStringSeq", "a, b", R"(["a"," b"])", nullptr},
      {"TimedBooleanSeq", "true,0", "[true,false]", nullptr},
      {"Time", R"({"sec":1,"nsec":2})", R"({"sec":1,"nsec":2})", nullptr},
      {"Time", "1", nullptr, "a Time is written as a JSON object"},
      {"Time", R"({"sec":1})", nullptr, "missing member \"nsec\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " <" + c.text + ">");
    const SampleType& type = typeNamed(c.type);
    try {
      const SampleValue value = parseSampleText(type.shape, c.text);
      // Fatal because the next line would use the null pointer; the check in the handler guards
      // message in the same way. An ASSERT returns from the whole test, so the rows after a wrong
      // outcome do not run.
      ASSERT_NE(c.compact, nullptr) << "accepted";
      EXPECT_EQ(compactText(type.shape, value), c.compact);
    } catch (const SampleError& error) {
      ASSERT_NE(c.message, nullptr) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST_F(SampleCodecTest, RecordLinesThatAreRefusedOrPartial) {
  // Neither tm nor arrival is required. The data still lands in items[1], so the place of the
  // stamp is kept, and hasStamp is what tells a line without a stamp from one stamped zero. The
  // short name in the line resolves to the type with the full ID.
  const SampleRecord unstamped = parseSampleRecord(R"({"type":"TimedLong","data":5})");
  EXPECT_FALSE(unstamped.hasStamp);
  EXPECT_EQ(unstamped.type->id, "IDL:RTC/TimedLong:1.0");
  EXPECT_EQ(unstamped.value.items[1].signedNumber, 5);
  EXPECT_FALSE(unstamped.arrival.has_value());

  // Each pair is a line and the start of the message it must produce. JSON data is held to its own
  // type: the string "5" is refused for a long, although the text form above reads digits from a
  // string. The last line breaks off in mid-object and has to surface as a SampleError too, since
  // the loop catches nothing else.
  const char* refused[][2] = {
      {R"({"type":"TimedLong","data":5,"extra":1})", "unknown member \"extra\""},
      {R"({"type":"TimedPose","data":5})", "unknown type \"TimedPose\""},
      {R"({"data":5})", "the record has no \"type\""},
      {R"({"type":"TimedLong","tm":{"sec":-1,"nsec":0},"data":5})", "tm.sec: -1 is out of range"},
      {R"({"type":"TimedLong","data":"5"})", "data: string where long belongs"},
      {R"([1])", "a JSON array where an object belongs"},
      {R"({"type":)", "not JSON"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c[0]);
    try {
      (void)parseSampleRecord(c[0]);
      ADD_FAILURE() << "accepted";
    } catch (const SampleError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c[1], 0), 0u) << error.what();
    }
  }
}

TEST_F(SampleCodecTest, CsvColumnsAndQuoting) {
  const SampleType& type = typeNamed("TimedStringSeq");
  // The stamp spreads over two columns, but a sequence stays in one whatever its length, so rows
  // of the same type have the same number of fields.
  EXPECT_EQ(csvColumns(type.shape), (std::vector<std::string>{"tm.sec", "tm.nsec", "data"}));
  SampleValue value = zeroValue(type.shape);
  value.items[1].items.resize(2);
  value.items[1].items[0].text = "say \"hi\"";
  value.items[1].items[1].text = "two\nlines";
  // Two layers of quoting meet here. The sequence is first written as JSON, which puts a backslash
  // before the inner quotes and turns the newline into \n, so the row stays on one line. CSV then
  // doubles each quote and wraps the field in a pair of its own.
  EXPECT_EQ(csvLine(csvFields(type.shape, value)),
            "0,0,\"[\"\"say \\\"\"hi\\\"\"\"\",\"\"two\\nlines\"\"]\"\n");
  // A comma, a leading space or a carriage return is enough to have a field quoted; the field
  // "plain" has none of these and stays bare. The carriage return is kept as it is inside the
  // quotes.
  EXPECT_EQ(csvLine({"a,b", " lead", "plain", "cr\r"}), "\"a,b\",\" lead\",plain,\"cr\r\"\n");
}

}  // namespace
