// SPDX-License-Identifier: Apache-2.0
// Tests of what a terminal is shown: controls made visible, UTF-8 of any language kept.
#include "util/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds byte strings to a TerminalText in one or more writes and compares all it put out with the
// expected text. One object serves all chunks of a row, since a character may be split between
// writes, and finish comes after the last of them.
struct ShownCase {
  const char* name;
  std::vector<std::string> chunks;  // written one after another
  std::string shown;                // after finish()
};

// Invalid bytes appear one by one as \xNN, a well-formed C1 control as its code point. Some
// literals are split because a hex escape takes in every hex digit that follows: "\x9b2J" would
// not be the byte 9b and then "2J". The explicit length 4 keeps the NUL inside its string.
const ShownCase shownCases[] = {
    {"PlainTabAndLineEndKept", {"a b\tc\n"}, "a b\tc\n"},
    {"EscapeSequence", {"a\x1b[2J\x1b]0;title\x07z"}, "a\\x1b[2J\\x1b]0;title\\x07z"},
    {"OtherC0AndDel", {std::string("\r\b\0\x7f", 4)}, "\\x0d\\x08\\x00\\x7f"},
    {"C1ControlsAsCodePoints",
     {"\xc2\x9b"
      "2J \xc2\x80\xc2\x9f"},
     "\\u009b2J \\u0080\\u009f"},
    {"LatinAndJapaneseKept",
     {"h8 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\xbc \xc2\xa0"},
     "h8 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xc3\xbc \xc2\xa0"},
    {"FourByteKept", {"\xf0\x9f\x98\x80"}, "\xf0\x9f\x98\x80"},
    {"RawC1ByteIsInvalid",
     {"\x9b"
      "2J"},
     "\\x9b2J"},
    {"Latin1TextIsInvalid", {"caf\xe9!"}, "caf\\xe9!"},
    {"OverlongEscape", {"\xc0\x9b\xe0\x80\x9b"}, "\\xc0\\x9b\\xe0\\x80\\x9b"},
    {"SurrogateAndBeyondUnicode",
     {"\xed\xa0\x80\xf4\x90\x80\x80"},
     "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    {"CutShortThenAscii",
     {"\xe6\x97"
      "a"},
     "\\xe6\\x97a"},
    {"CutShortAtTheEnd", {"x\xe6\x97"}, "x\\xe6\\x97"},
    {"SplitBetweenWrites", {"\xe6", "\x97", "\xa5\n"}, "\xe6\x97\xa5\n"},
    {"C1SplitBetweenWrites", {"\xc2", "\x9b"}, "\\u009b"},
};

void PrintTo(const ShownCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalTextShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(TerminalTextShown, AsTheRuleSays) {
  RTC::detail::TerminalText text;
  std::string out;
  for (const std::string& chunk : GetParam().chunks) {
    text.append(chunk, out);
  }
  // In "x\xe6\x97" the last two bytes could still become a character with the next write, so only
  // the end of the text settles that they are invalid.
  text.finish(out);
  EXPECT_EQ(out, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalTextShown, ::testing::ValuesIn(shownCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
