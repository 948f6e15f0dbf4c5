// SPDX-License-Identifier: Apache-2.0
// Lines of rtc-send's standard input, of any length, read so that an interrupt stops the wait.
#pragma once

#include <string>

namespace tolvan::tools {

/// Splits what a file descriptor delivers into lines, without a length limit.
///
/// A line is the text before each '\n' (the '\n' is dropped, and unless the CR is kept, a '\r'
/// right before it); a last line without '\n' counts as a line at end of file, kept as it is.
/// Waiting for input ends early when a stop descriptor becomes readable; they are only polled,
/// never read.
class InputLines {
public:
  /// What next() found.
  enum class Result { Line, End, Stopped };

  /// Whether a CR before a line end is part of the line.
  enum class Cr { Strip, Keep };

  /// Reads fd (not owned); stopFd and otherStopFd (not owned, or -1) cut waits short.
  InputLines(int fd, int stopFd, Cr cr = Cr::Keep, int otherStopFd = -1);

  /// The next line into line; End at end of input or on a read error (see error()).
  Result next(std::string& line);
  /// Whether text of an unfinished line has been read but not returned.
  bool hasPartialLine() const { return m_start < m_buffer.size(); }
  /// Counts the lines not yet returned, reading fd to its end without waiting for a stop; for a
  /// regular file, whose reads never block. Nothing can be read afterwards.
  long countRest();
  /// The read error that ended the input, empty if none.
  const std::string& error() const { return m_error; }

private:
  bool fill();

  int m_fd;
  int m_stopFds[2];
  bool m_stripCr;
  std::string m_buffer;
  std::size_t m_start = 0;    // first byte not yet returned
  std::size_t m_scanned = 0;  // bytes from m_start already known to hold no '\n'
  bool m_eof = false;
  std::string m_error;
};

}  // namespace tolvan::tools
