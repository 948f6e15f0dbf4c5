// SPDX-License-Identifier: Apache-2.0
// What rtc-send sends: its TEXT arguments (repeated), or the lines of a file or standard input.
#include "TextSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace tolvan::tools {

TextSource::TextSource(std::vector<std::string> texts, long count) : m_texts(std::move(texts)) {
  const long size = static_cast<long>(m_texts.size());
  // Dividing the limit by size finds an overflow before it happens, so a huge count saturates.
  // With no texts the total is 0 and next() ends before its modulo by zero.
  m_total = size > 0 && count > std::numeric_limits<long>::max() / size
                ? std::numeric_limits<long>::max()
                : size * count;
}

TextSource::TextSource(int fd, bool owned, InputLines::Cr cr, int stopFd, int otherStopFd)
    : m_fd(fd), m_owned(owned) {
  m_lines.emplace(fd, stopFd, cr, otherStopFd);
  struct stat info {};
  // If fstat fails this stays false, and untaken() answers unknown.
  m_regularFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

TextSource::~TextSource() {
  if (m_owned && m_fd >= 0) {
    ::close(m_fd);
  }
}

TextSource::Result TextSource::next(std::string& text) {
  if (!m_lines) {
    if (m_number >= m_total) {
      return Result::End;
    }
    // m_number is still the zero-based index here: with two texts, the third call has 2 and wraps
    // to text 0.
    text = m_texts[static_cast<std::size_t>(m_number % static_cast<long>(m_texts.size()))];
    ++m_number;
    return Result::Text;
  }
  switch (m_lines->next(text)) {
    case InputLines::Result::Line: ++m_number; return Result::Text;
    // The number stays unchanged, since no line was taken.
    case InputLines::Result::Stopped: return Result::Stopped;
    case InputLines::Result::End: break;
  }
  return Result::End;
}

std::optional<long> TextSource::untaken() {
  if (!m_lines) {
    return m_total - m_number;
  }
  // Counting a pipe's rest could block until its writer closes it.
  if (!m_regularFile) {
    return std::nullopt;
  }
  return m_lines->countRest();
}

}  // namespace tolvan::tools
