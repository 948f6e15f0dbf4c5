// SPDX-License-Identifier: Apache-2.0
// A streaming UTF-8 check that makes control characters visible.
#include "util/TerminalText.h"

namespace RTC {
namespace detail {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void appendEscaped(const char* prefix, unsigned value, std::string& out) {
  out.append(prefix);
  out.push_back(HexDigits[(value >> 4) & 0xf]);
  out.push_back(HexDigits[value & 0xf]);
}

// Bytes a sequence led by lead takes; 0 for a byte that cannot lead one.
std::size_t sequenceSize(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) {
    return 2;
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    return 4;
  }
  return 0;
}

// Whether byte may follow at index (1..3) of a sequence led by lead; the second byte's range
// rules out overlong forms, surrogates and code points beyond U+10FFFF.
bool continues(unsigned char lead, std::size_t index, unsigned char byte) {
  if (index == 1) {
    switch (lead) {
      case 0xe0: return byte >= 0xa0 && byte <= 0xbf;
      case 0xed: return byte >= 0x80 && byte <= 0x9f;
      case 0xf0: return byte >= 0x90 && byte <= 0xbf;
      case 0xf4: return byte >= 0x80 && byte <= 0x8f;
      default: break;
    }
  }
  return byte >= 0x80 && byte <= 0xbf;
}

}  // namespace

void TerminalText::append(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (m_pendingSize != 0) {
      if (!continues(m_pending[0], m_pendingSize, byte)) {
        flushPendingAsInvalid(out);
        continue;  // the byte starts afresh
      }
      m_pending[m_pendingSize++] = byte;
      ++i;
      if (m_pendingSize == m_sequenceSize) {
        if (m_pending[0] == 0xc2 && m_pending[1] <= 0x9f) {
          appendEscaped("\\u00", m_pending[1], out);  // C1 control
        } else {
          out.append(reinterpret_cast<const char*>(m_pending), m_pendingSize);
        }
        m_pendingSize = 0;
      }
      continue;
    }
    ++i;
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
        appendEscaped("\\x", byte, out);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      continue;
    }
    m_sequenceSize = sequenceSize(byte);
    if (m_sequenceSize == 0) {
      appendEscaped("\\x", byte, out);
      continue;
    }
    m_pending[0] = byte;
    m_pendingSize = 1;
  }
}

void TerminalText::finish(std::string& out) {
  flushPendingAsInvalid(out);
}

void TerminalText::flushPendingAsInvalid(std::string& out) {
  for (std::size_t i = 0; i < m_pendingSize; ++i) {
    appendEscaped("\\x", m_pending[i], out);
  }
  m_pendingSize = 0;
}

}  // namespace detail
}  // namespace RTC
