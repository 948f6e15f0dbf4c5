// SPDX-License-Identifier: Apache-2.0
// rtc-send's line reader: long lines, a last line without newline, empty lines, stopping.
#include "InputLines.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tolvan::tools {
namespace {

// A pipe whose ends close with the object.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeWrite();
    ::close(fds[0]);
  }
  void closeWrite() {
    if (fds[1] >= 0) {
      ::close(fds[1]);
      fds[1] = -1;
    }
  }
  void write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  int fds[2] = {-1, -1};
};

std::vector<std::string> readAll(InputLines& input) {
  std::vector<std::string> lines;
  std::string line;
  while (input.next(line) == InputLines::Result::Line) {
    lines.push_back(line);
  }
  return lines;
}

TEST(InputLines, SplitsAnyInputIntoLines) {
  // Far beyond the pipe's capacity and the reader's chunk, so it must grow and refill.
  const std::string longLine(3 * 1024 * 1024 + 17, 'x');
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    InputLines::Cr cr = InputLines::Cr::Keep;
  } cases[] = {
      {"Nothing", "", {}},
      {"OneLine", "hello\n", {"hello"}},
      {"LastLineWithoutNewline", "a\nb", {"a", "b"}},
      {"EmptyLinesKept", "\n\na\n\n", {"", "", "a", ""}},
      {"CarriageReturnKept", "a\r\n", {"a\r"}},
      // Only the one CR right before a line end goes; a CR elsewhere, or ending the input, stays.
      {"CarriageReturnStripped", "a\r\n\r\nb\r\r\nc\rd\n\re\r", {"a", "", "b\r", "c\rd", "\re\r"},
       InputLines::Cr::Strip},
      {"LongLines", longLine + "\n" + longLine, {longLine, longLine}},
  };
  for (const auto& c : cases) {
    Pipe pipe;
    std::thread writer([&] {
      pipe.write(c.input);
      pipe.closeWrite();
    });
    InputLines input(pipe.fds[0], -1, c.cr);
    const std::vector<std::string> lines = readAll(input);
    writer.join();
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_FALSE(input.hasPartialLine()) << c.name;
    EXPECT_EQ(input.error(), "") << c.name;
  }
}

TEST(InputLines, StopDescriptorEndsTheWaitAndKeepsPartialText) {
  Pipe data;
  Pipe stop;
  Pipe otherStop;
  data.write("first\nunfinished");
  InputLines input(data.fds[0], stop.fds[0], InputLines::Cr::Keep, otherStop.fds[0]);
  std::string line;
  ASSERT_EQ(input.next(line), InputLines::Result::Line);
  EXPECT_EQ(line, "first");
  stop.write("!");
  EXPECT_EQ(input.next(line), InputLines::Result::Stopped);
  EXPECT_TRUE(input.hasPartialLine());

  // Reading goes on once the stop is no longer signalled, with the partial text kept.
  char byte = 0;
  ASSERT_EQ(::read(stop.fds[0], &byte, 1), 1);
  otherStop.write("!");
  EXPECT_EQ(input.next(line), InputLines::Result::Stopped);
  ASSERT_EQ(::read(otherStop.fds[0], &byte, 1), 1);
  data.write(" now\n");
  data.closeWrite();
  ASSERT_EQ(input.next(line), InputLines::Result::Line);
  EXPECT_EQ(line, "unfinished now");
  EXPECT_EQ(input.next(line), InputLines::Result::End);
}

}  // namespace
}  // namespace tolvan::tools
