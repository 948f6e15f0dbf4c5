// SPDX-License-Identifier: Apache-2.0
// What rtc-send sends: its TEXT arguments (repeated), or the lines of a file or standard input.
#pragma once

#include "InputLines.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvan::tools {

/// The texts to send, one at a time, each with its number (its line number for lines), so that
/// a stop can say which one it was and how many were left.
class TextSource {
public:
  /// What next() found.
  enum class Result { Text, End, Stopped };

  /// The texts, count times over.
  TextSource(std::vector<std::string> texts, long count);
  /// The lines of fd (closed with the source when owned); stop descriptors as for InputLines.
  /// A regular file can also say how many lines were never taken.
  TextSource(int fd, bool owned, InputLines::Cr cr, int stopFd, int otherStopFd = -1);
  ~TextSource();
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  /// The next text; Stopped when a stop descriptor cut the wait for input short.
  Result next(std::string& text);
  /// The number of the text next() returned last (1 for the first), 0 before any.
  long number() const { return m_number; }
  /// How many texts after the last one returned were never taken: exact for the arguments and
  /// a regular file (whose rest is counted, so nothing can be taken after this), unknown for a
  /// pipe or a terminal.
  std::optional<long> untaken();
  /// Whether the text of an unfinished line waits for its end.
  bool hasPartialLine() const { return m_lines && m_lines->hasPartialLine(); }
  /// The read error that ended the input, empty if none.
  std::string error() const { return m_lines ? m_lines->error() : std::string(); }

private:
  std::vector<std::string> m_texts;
  long m_total = 0;  // texts × count, for the arguments
  std::optional<InputLines> m_lines;
  int m_fd = -1;
  bool m_owned = false;
  bool m_regularFile = false;
  long m_number = 0;
};

}  // namespace tolvan::tools
