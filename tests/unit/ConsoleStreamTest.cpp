// SPDX-License-Identifier: Apache-2.0
// Tests of the component's console stream on a pipe: exact or visible, and lost when the reader goes.
#include "util/ConsoleStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using RTC::detail::ConsoleStream;

// Gives each test a fresh pipe: the stream under test writes to one end and the test reads the
// other, or closes it to play a reader that has gone.
class ConsoleStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // As the ORB does: a write to a pipe without reader fails with EPIPE instead of killing.
    m_oldPipe = ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    m_read = fds[0];
    m_write = fds[1];
  }
  // Puts the old SIGPIPE handling back, as the disposition belongs to the whole process and would
  // otherwise reach later tests.
  void TearDown() override {
    closeReader();
    ::close(m_write);
    ::signal(SIGPIPE, m_oldPipe);
  }

  // Returns what is in the pipe now. The write end is still open, so a blocking read would wait
  // forever once the pipe is empty; in non-blocking mode it fails instead and ends the loop.
  std::string drain() {
    ::fcntl(m_read, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_read, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  void closeReader() {
    if (m_read >= 0) {
      ::close(m_read);
      // Makes a second call harmless: TearDown calls this again after a test has closed the
      // reader, and by then the number could belong to another descriptor.
      m_read = -1;
    }
  }

  int m_read = -1;
  int m_write = -1;
  sighandler_t m_oldPipe = SIG_DFL;
};

TEST_F(ConsoleStreamTest, ExactPassesEveryByteAndVisibleRewritesControls) {
  // The length is given because the text holds a NUL, at which a plain conversion would stop after
  // 6 of the 13 bytes.
  const std::string text = std::string("a\x1b[2J\r\0\xc2\x9b\xe6\x97\xa5\xff", 13);
  {
    ConsoleStream exact(m_write, ConsoleStream::Display::Exact);
    std::ostream out(&exact);
    out << text << std::endl;
    EXPECT_EQ(drain(), text + "\n");
  }
  {
    ConsoleStream visible(m_write, ConsoleStream::Display::Visible);
    std::ostream out(&visible);
    // The UTF-8 sequence cut between two insertions is still one character.
    out << "\xe6" << std::flush << "\x97\xa5" << text << '\n' << "tail\xe6";
  }
  // Read only after the stream is destroyed, since the last \xe6 could still be the start of a
  // character and is written as an escape only when nothing more can follow.
  EXPECT_EQ(drain(),
            "\xe6\x97\xa5"
            "a\\x1b[2J\\x0d\\x00\\u009b\xe6\x97\xa5\\xff\ntail\\xe6");
}

TEST_F(ConsoleStreamTest, AReaderThatGoesMakesItLostOnceAndLaterOutputFails) {
  ConsoleStream console(m_write, ConsoleStream::Display::Exact);
  std::vector<int> errors;
  console.onLost([&errors](int error) { errors.push_back(error); });
  std::ostream out(&console);
  out << "shown" << std::endl;
  EXPECT_EQ(drain(), "shown\n");
  EXPECT_FALSE(console.lost());

  closeReader();
  out << "dropped" << std::endl;
  EXPECT_TRUE(out.bad());
  // With the bad bit still set the insertion would not reach the console at all; clearing it shows
  // that the console itself keeps refusing, without calling the handler again.
  out.clear();
  out << "dropped too" << std::endl;
  EXPECT_TRUE(out.bad());
  EXPECT_TRUE(console.lost());
  EXPECT_EQ(errors, std::vector<int>{EPIPE});
}

TEST_F(ConsoleStreamTest, ALossBeforeAnyHandlerIsToldToTheFirstOne) {
  // The error passed in makes the stream lost from the start although the pipe works, so the empty
  // drain below proves that nothing was written.
  ConsoleStream closedAtStart(m_write, ConsoleStream::Display::Exact, EBADF);
  std::ostream out(&closedAtStart);
  out << "never written" << std::endl;
  EXPECT_TRUE(out.bad());
  std::vector<int> errors;
  closedAtStart.onLost([&errors](int error) { errors.push_back(error); });
  // The sign is flipped so that a call to this second handler would show up as -EBADF.
  closedAtStart.onLost([&errors](int error) { errors.push_back(-error); });
  EXPECT_EQ(errors, std::vector<int>{EBADF}) << "told at once, and once";
  EXPECT_EQ(drain(), "");

  ConsoleStream lostEarly(m_write, ConsoleStream::Display::Exact);
  closeReader();
  std::ostream early(&lostEarly);
  early << "banner" << std::endl;
  lostEarly.onLost([&errors](int error) { errors.push_back(error); });
  EXPECT_EQ(errors, (std::vector<int>{EBADF, EPIPE}));
}

// A socket pair whose reader gets each write(2) of the other end as one record, so that a test
// sees how the stream cut its output into system calls.
class WriteRecords {
public:
  WriteRecords() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    m_read = fds[0];
    m_write = fds[1];
    const int size = 1 << 20;
    ::setsockopt(m_write, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~WriteRecords() {
    ::close(m_read);
    if (m_write >= 0) {
      ::close(m_write);
    }
  }
  WriteRecords(const WriteRecords&) = delete;
  WriteRecords& operator=(const WriteRecords&) = delete;

  int writer() const { return m_write; }
  /// Closes the writing end, so that records() ends after the last one.
  void closeWriter() {
    ::close(m_write);
    m_write = -1;
  }
  /// The next record, waiting for it unless dontWait; nullopt at the end or when none is there.
  std::optional<std::string> next(bool dontWait = false) {
    std::string record(256 * 1024, '\0');
    const ssize_t n = ::recv(m_read, record.data(), record.size(), dontWait ? MSG_DONTWAIT : 0);
    if (n <= 0) {
      return std::nullopt;
    }
    record.resize(static_cast<std::size_t>(n));
    return record;
  }

private:
  int m_read = -1;
  int m_write = -1;
};

TEST(ConsoleStreamWrites, EachLineOfEachThreadIsOneWriteDoneWhenTheLineEnds) {
  WriteRecords records;
  constexpr int Lines = 2000;
  std::vector<std::string> got;
  std::thread reader([&] {
    while (std::optional<std::string> record = records.next()) {
      got.push_back(*record);
    }
  });
  {
    ConsoleStream console(records.writer(), ConsoleStream::Display::Exact);
    const auto print = [&console](const char* who) {
      std::ostream out(&console);
      out.setf(std::ios::unitbuf);  // as std::cerr is: a flush after every insertion
      for (int i = 0; i < Lines; ++i) {
        out << who << " line " << i << std::endl;
      }
    };
    std::thread first(print, "first");
    std::thread second(print, "second");
    first.join();
    second.join();
  }
  records.closeWriter();
  reader.join();

  ASSERT_EQ(got.size(), 2u * Lines) << "not one write a line";
  int next[2] = {0, 0};
  for (const std::string& record : got) {
    const int who = record.rfind("first ", 0) == 0 ? 0 : 1;
    EXPECT_EQ(record, (who == 0 ? "first" : "second") + std::string(" line ") +
                          std::to_string(next[who]++) + "\n");
  }
}

TEST(ConsoleStreamWrites, ALongLineIsWrittenInBoundedPartsAndARestWhenTheStreamGoes) {
  WriteRecords records;
  constexpr std::size_t Bound = ConsoleStream::LineBound;
  // A two-octet character across the bound stays whole: the first part ends before it.
  const std::string text = std::string(Bound - 1, 'a') + "\xc3\xa9" + std::string(Bound, 'b');
  {
    ConsoleStream console(records.writer(), ConsoleStream::Display::Visible);
    std::ostream out(&console);
    out << text << std::endl;
    const std::optional<std::string> first = records.next(true);
    const std::optional<std::string> second = records.next(true);
    ASSERT_TRUE(first && second) << "the parts were not written by std::endl";
    EXPECT_EQ(first->size(), Bound - 1) << "cut inside a character, or not at the bound";
    EXPECT_TRUE(*first == std::string(Bound - 1, 'a'));
    EXPECT_EQ(second->size(), Bound);
    EXPECT_TRUE(*second == "\xc3\xa9" + std::string(Bound - 2, 'b'));
    EXPECT_EQ(records.next(true), "bb\n") << "the line's end was not written by std::endl";

    out << "no end yet" << std::flush;
    EXPECT_EQ(records.next(true), std::nullopt) << "half a line was written";
  }
  EXPECT_EQ(records.next(true), "no end yet");
}

}  // namespace
