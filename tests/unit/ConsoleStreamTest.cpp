// SPDX-License-Identifier: Apache-2.0
// Tests of the component's console stream on a pipe: exact or visible, and lost when the reader goes.
#include "util/ConsoleStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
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

}  // namespace
