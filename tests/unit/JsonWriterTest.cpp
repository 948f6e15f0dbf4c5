// SPDX-License-Identifier: Apache-2.0
// rtc-ctl's JSON writer: string escaping over a table, document layout (repeated names kept,
// whole numbers without a fraction), and misuse.
#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <ostream>
#include <string>

namespace tolvan::tools {
namespace {

// One row of the table below. Both texts are std::string, so a NUL byte can be part of them, and
// expected includes the surrounding quotes. The name becomes the end of the test's name, so it
// must be unique and made of letters and digits.
struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and names the row in its output, where it
// would otherwise dump the struct's bytes.
void PrintTo(const QuoteCase& c, std::ostream* out) {
  *out << c.name;
}

class JsonQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, EscapesExactly) {
  EXPECT_EQ(JsonWriter::quote(GetParam().input), GetParam().expected);
}

using namespace std::string_literals;

// U+FFFD, which stands for each byte that is no part of valid UTF-8.
const std::string U = "\xef\xbf\xbd";

// How many U a row expects depends on where the sequence goes wrong. E2 82 is a valid start that
// lacks its last byte, so it gives one. After E0 the byte 80 is not allowed, so E0, 80 and AF are
// replaced one by one and give three. The literal in TruncatedBeforeAscii is split because "\x82a"
// would be read as a single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonQuote,
    ::testing::Values(QuoteCase{"Empty", "", R"("")"},
                      QuoteCase{"Plain", "Hello, world/1", R"("Hello, world/1")"},
                      QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                      QuoteCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      QuoteCase{"OtherControls", "\x01\x1f", R"("\u0001\u001f")"},
                      QuoteCase{"EmbeddedNul", "a\0b"s, R"("a\u0000b")"},
                      QuoteCase{"DeleteIsNotAControl", "\x7f", "\"\x7f\""},
                      QuoteCase{"TwoByteUtf8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      QuoteCase{"ThreeByteUtf8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
                      QuoteCase{"FourByteUtf8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      QuoteCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
                      QuoteCase{"LoneContinuation", "a\x80z", "\"a" + U + "z\""},
                      QuoteCase{"InvalidLead", "\xff", "\"" + U + "\""},
                      // A sequence cut short is one replacement, as Unicode recommends.
                      QuoteCase{"TruncatedAtEnd", "x\xe2\x82", "\"x" + U + "\""},
                      QuoteCase{"TruncatedBeforeAscii",
                                "\xe2\x82"
                                "a",
                                "\"" + U + "a\""},
                      QuoteCase{"Overlong", "\xc0\xaf", "\"" + U + U + "\""},
                      QuoteCase{"OverlongThreeByte", "\xe0\x80\xaf", "\"" + U + U + U + "\""},
                      QuoteCase{"Surrogate", "\xed\xa0\x80", "\"" + U + U + U + "\""},
                      QuoteCase{"AboveUnicode", "\xf4\x90\x80\x80",
                                "\"" + U + U + U + U + "\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the exact text, so a change of indentation, comma placement or number format fails here.
TEST(JsonWriter, WritesIndentedDocument) {
  std::ostringstream out;
  JsonWriter json(out);
  json.beginObject();
  json.key("name").string("Tolvan0");
  json.key("rate").number(1000.0);
  json.key("half").number(0.5);
  // JSON has no notation for NaN, so the writer puts null in its place.
  json.key("bad").number(std::nan(""));
  json.key("handle").integer(-3);
  json.key("alive").boolean(true);
  json.key("parent").null();
  json.key("ports").beginArray();
  // Empty containers stay on one line as {} and [], even as elements of an array that is itself
  // spread over lines.
  json.string("a").beginObject().endObject().beginArray().endArray();
  json.endArray();
  json.key("empty").beginArray().endArray();
  json.key("name").string("again");
  json.endObject();
  // The final newline is there without a further call: closing the outermost object completes the
  // document.
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"name\": \"Tolvan0\",\n"
            "  \"rate\": 1000,\n"
            "  \"half\": 0.5,\n"
            "  \"bad\": null,\n"
            "  \"handle\": -3,\n"
            "  \"alive\": true,\n"
            "  \"parent\": null,\n"
            "  \"ports\": [\n"
            "    \"a\",\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"name\": \"again\"\n"
            "}\n");
}

TEST(JsonWriter, RefusesInvalidDocuments) {
  // Starts a fresh writer for each chain, so no state is left from the chain before. It passes
  // whichever step throws, so keep the steps before the faulty one valid.
  const auto misuse = [](auto&& steps) {
    std::ostringstream out;
    JsonWriter json(out);
    EXPECT_THROW(steps(json), std::logic_error);
  };
  misuse([](JsonWriter& j) { j.beginObject().string("no key"); });
  misuse([](JsonWriter& j) { j.beginArray().key("k"); });
  misuse([](JsonWriter& j) { j.key("top"); });
  misuse([](JsonWriter& j) { j.beginObject().endArray(); });
  // A key still waiting for its value blocks the end of the object as well as a second key.
  misuse([](JsonWriter& j) { j.beginObject().key("k").endObject(); });
  misuse([](JsonWriter& j) { j.beginObject().key("a").key("b"); });
  misuse([](JsonWriter& j) { j.endObject(); });
  // A document holds one top-level value.
  misuse([](JsonWriter& j) { j.string("one").string("two"); });
}

}  // namespace
}  // namespace tolvan::tools
