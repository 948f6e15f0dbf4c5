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

InputLines::InputLines(int fd, int stopFd, Cr cr, int otherStopFd)
    : m_fd(fd), m_stopFds{stopFd, otherStopFd}, m_stripCr(cr == Cr::Strip) {}

// Reads one chunk; false when waiting was stopped. Sets m_eof at end of input or on error.
bool InputLines::fill() {
  for (;;) {
    // A negative descriptor is ignored by poll().
    pollfd entries[3] = {{m_fd, POLLIN, 0}, {m_stopFds[0], POLLIN, 0}, {m_stopFds[1], POLLIN, 0}};
    const int count = ::poll(entries, 3, -1);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      m_error = std::strerror(errno);
      m_eof = true;
      return true;
    }
    if ((entries[1].revents & POLLIN) != 0 || (entries[2].revents & POLLIN) != 0) {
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
      std::size_t end = newline;
      if (m_stripCr && end > m_start && m_buffer[end - 1] == '\r') {
        --end;
      }
      line.assign(m_buffer, m_start, end - m_start);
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

long InputLines::countRest() {
  long lines = 0;
  bool partial = false;
  auto count = [&](const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        ++lines;
      }
    }
    if (size > 0) {
      partial = data[size - 1] != '\n';
    }
  };
  count(m_buffer.data() + m_start, m_buffer.size() - m_start);
  m_buffer.clear();
  m_start = 0;
  m_scanned = 0;
  char chunk[ChunkSize];
  while (!m_eof) {
    const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      m_eof = true;
      break;
    }
    count(chunk, static_cast<std::size_t>(got));
  }
  return lines + (partial ? 1 : 0);
}

}  // namespace tolvan::tools
