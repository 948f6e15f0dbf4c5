// SPDX-License-Identifier: Apache-2.0
#include "EchoOutput.h"

#include <SampleCdr.h>
#include <SampleCsv.h>
#include <SampleText.h>

#include <rtm/detail/CdrCodec.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tolvan::tools {
namespace {

// Enough that a fast stream costs few writes, small enough that a reader sees lines soon.
constexpr std::size_t FlushSize = 64 * 1024;

std::string hexOf(const std::vector<CORBA::Octet>& octets) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(octets.size() * 2 + 1);
  for (CORBA::Octet octet : octets) {
    text.push_back(digits[octet >> 4]);
    text.push_back(digits[octet & 0x0f]);
  }
  text.push_back('\n');
  return text;
}

}  // namespace

namespace {
// A file takes a write at once; a pipe, a socket or a terminal may make it wait for a reader.
bool writesMayWait(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}
}  // namespace

StandardOutput::StandardOutput(int fd)
    : m_fd(fd), m_terminal(::isatty(fd) == 1), m_mayWait(writesMayWait(fd)) {}

bool StandardOutput::line(const std::string& text) {
  if (m_error != 0 || m_interrupted) {
    return false;
  }
  if (m_terminal) {
    m_rewritten.clear();
    m_rewrite.append(text, m_rewritten);
    m_rewrite.finish(m_rewritten);
    m_buffer += m_rewritten;
    return flush();
  }
  m_buffer += text;
  return m_buffer.size() < FlushSize || flush();
}

// Waits until a write of PIPE_BUF bytes cannot block, or the interrupt comes (false).
bool StandardOutput::waitUntilWritable() {
  pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_interruptFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) {
      m_error = errno;
      return false;
    }
  }
  if ((fds[1].revents & POLLIN) != 0) {
    m_interrupted = true;
    return false;
  }
  return true;  // writable, or an error that the write reports
}

bool StandardOutput::flush() {
  std::size_t done = 0;
  while (m_error == 0 && !m_interrupted && done < m_buffer.size()) {
    std::size_t chunk = m_buffer.size() - done;
    if (m_interruptFd >= 0 && m_mayWait) {
      if (!waitUntilWritable()) {
        break;
      }
      // Once poll says writable, a pipe takes PIPE_BUF bytes without blocking.
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      m_error = errno;
    }
  }
  m_buffer.clear();
  return m_error == 0 && !m_interrupted;
}

EchoPrinter::EchoPrinter(EchoFormat format, const SampleType* type, std::string connectorId)
    : m_format(format), m_type(type), m_connectorId(std::move(connectorId)) {}

std::string EchoPrinter::header() const {
  if (m_format != EchoFormat::Csv || m_type == nullptr) {
    return std::string();
  }
  std::vector<std::string> columns = csvColumns(m_type->shape);
  columns.insert(columns.end(), {"arrival.sec", "arrival.nsec", "connector_id"});
  return csvLine(columns);
}

std::string EchoPrinter::line(const ArrivedSample& sample) const {
  if (m_format == EchoFormat::Raw || m_type == nullptr) {
    return hexOf(sample.octets);
  }
  const SampleValue value = decodeSample(m_type->shape, sample.octets.data(),
                                         sample.octets.size(), sample.littleEndian);
  switch (m_format) {
    case EchoFormat::Json: {
      const SampleRecord record{m_type, value, sample.arrival, m_connectorId};
      return dumpJsonLine(sampleRecordToJson(record)) + '\n';
    }
    case EchoFormat::Csv: {
      std::vector<std::string> fields = csvFields(m_type->shape, value);
      fields.insert(fields.end(), {std::to_string(sample.arrival.sec),
                                   std::to_string(sample.arrival.nsec), m_connectorId});
      return csvLine(fields);
    }
    default:
      return compactText(m_type->shape, value) + '\n';
  }
}

std::optional<SampleTime> stampOf(const SampleType* type, const ArrivedSample& sample) {
  // tm is the first member, two unsigned longs at offset 0: no need to decode the rest.
  if (type == nullptr || !type->shape.isTimedRecord() || sample.octets.size() < 8) {
    return std::nullopt;
  }
  return SampleTime{RTC::detail::loadULong(sample.octets.data(), sample.littleEndian),
                    RTC::detail::loadULong(sample.octets.data() + 4, sample.littleEndian)};
}

}  // namespace tolvan::tools
