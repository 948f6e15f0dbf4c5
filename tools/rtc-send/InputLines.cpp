// SPDX-License-Identifier: Apache-2.0
// Lines of rtc-send's standard input, of any length, read so that an interrupt stops the wait.
#include "InputLines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvan::tools {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

}  // namespace

InputLines::InputLines(int fd, int stopFd) : m_fd(fd), m_stopFd(stopFd) {}

// Reads one chunk; false when waiting was stopped. Sets m_eof at end of input or on error.
bool InputLines::fill() {
  for (;;) {
    pollfd entries[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int count = ::poll(entries, m_stopFd >= 0 ? 2 : 1, -1);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      m_error = std::strerror(errno);
      m_eof = true;
      return true;
    }
    if (m_stopFd >= 0 && (entries[1].revents & POLLIN) != 0) {
      return false;
    }
    if (entries[0].revents == 0) {
      continue;
    }
    // Drop returned text first, so the buffer holds no more than the line being read.
    if (m_start > 0) {
      m_buffer.erase(0, m_start);
      m_start = 0;
    }
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + ChunkSize);
    const ssize_t got = ::read(m_fd, &m_buffer[old], ChunkSize);
    m_buffer.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got > 0) {
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got < 0) {
      m_error = std::strerror(errno);
    }
    m_eof = true;
    return true;
  }
}

InputLines::Result InputLines::next(std::string& line) {
  for (;;) {
    const auto newline = m_buffer.find('\n', m_start + m_scanned);
    if (newline != std::string::npos) {
      line.assign(m_buffer, m_start, newline - m_start);
      m_start = newline + 1;
      m_scanned = 0;
      return Result::Line;
    }
    m_scanned = m_buffer.size() - m_start;
    if (m_eof) {
      if (hasPartialLine()) {
        line.assign(m_buffer, m_start, std::string::npos);
        m_start = m_buffer.size();
        m_scanned = 0;
        return Result::Line;
      }
      return Result::End;
    }
    if (!fill()) {
      return Result::Stopped;
    }
  }
}

}  // namespace tolvan::tools
