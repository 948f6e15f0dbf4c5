// SPDX-License-Identifier: Apache-2.0
// What rtc-echo writes for each sample, and the buffered, checked writes to standard output.
#pragma once

#include "EchoPort.h"

#include <SampleTypes.h>

#include <util/TerminalText.h>

#include <cstdint>
#include <string>

namespace tolvan::tools {

/// The forms of output.
enum class EchoFormat { Text, Json, Csv, Raw, Stats };

/// Standard output, buffered; a terminal gets every line at once and with its control
/// characters made visible (as TolvanComp shows text on one).
class StandardOutput {
public:
  explicit StandardOutput(int fd);
  /// From now on a write that has to wait for the reader gives up, dropping what is buffered,
  /// as soon as interruptFd (the signal watch) is readable: a reader that stopped reading
  /// ('| less' paused) must not keep a SIGTERM from ending the tool in order.
  void interruptWith(int interruptFd) { m_interruptFd = interruptFd; }
  /// Whether the descriptor is a terminal.
  bool terminal() const { return m_terminal; }
  /// Adds one line (line ends with its '\n'); false once a write has failed.
  bool line(const std::string& text);
  /// Writes what is buffered; false once a write has failed (a closed pipe, a full disk) or
  /// was given up for the interrupt.
  bool flush();
  /// The errno of the failed write, 0 while none failed.
  int error() const { return m_error; }

private:
  bool waitUntilWritable();

  const int m_fd;
  const bool m_terminal;
  const bool m_mayWait;  // not a regular file
  int m_interruptFd = -1;
  bool m_interrupted = false;
  std::string m_buffer;
  RTC::detail::TerminalText m_rewrite;
  std::string m_rewritten;
  int m_error = 0;
};

/// Turns arrived samples into lines of one format.
class EchoPrinter {
public:
  /// type may be null for a type the tools do not know (Raw and Stats only).
  EchoPrinter(EchoFormat format, const SampleType* type, std::string connectorId);

  /// The CSV header, or empty for other formats.
  std::string header() const;
  /// The line for sample (with its '\n'); throws SampleError when its octets do not hold a
  /// value of the type.
  std::string line(const ArrivedSample& sample) const;

private:
  const EchoFormat m_format;
  const SampleType* const m_type;
  const std::string m_connectorId;
};

/// The time stamp of a time-stamped record at the start of its octets, or none.
std::optional<SampleTime> stampOf(const SampleType* type, const ArrivedSample& sample);

}  // namespace tolvan::tools
