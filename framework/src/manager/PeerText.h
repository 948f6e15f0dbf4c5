// SPDX-License-Identifier: Apache-2.0
// A peer's text as one short, log-safe piece.
#pragma once

#include <cstdio>
#include <string>

namespace RTC {
namespace detail {

/// text with its control bytes shown as \xHH and cut after 80 bytes (saying how long it was),
/// so that what a peer sends cannot break a log line or flood the log.
inline std::string peerText(const std::string& text) {
  constexpr std::size_t Longest = 80;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < Longest; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > Longest) {
    out += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

}  // namespace detail
}  // namespace RTC
