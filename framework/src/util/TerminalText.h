// SPDX-License-Identifier: Apache-2.0
// Text as a terminal is to show it: control characters made visible instead of obeyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace RTC {
namespace detail {

/// Rewrites text for a terminal, so that what a peer sends cannot move the cursor, clear the
/// screen or rewrite earlier lines:
/// - line end and tab are kept;
/// - other C0 controls (0x00-0x1f) and DEL (0x7f) become "\xHH" (ESC is "\x1b");
/// - C1 controls, the code points U+0080-U+009F (0xc2 0x80-0x9f in UTF-8), become "\u0080" ...
///   "\u009f";
/// - each byte that is not part of valid UTF-8 (a stray continuation byte, an overlong form, a
///   surrogate, beyond U+10FFFF, a sequence cut short) becomes "\xHH";
/// - everything else, all valid UTF-8 text of any language, is kept as it is.
/// A backslash is kept as it is.
///
/// Stateful: a UTF-8 sequence split between two calls of append() is completed by the second.
class TerminalText {
public:
  /// Appends text, rewritten, to out.
  void append(std::string_view text, std::string& out);
  /// Ends the text: a sequence still incomplete is shown as the invalid bytes it is.
  void finish(std::string& out);

private:
  void flushPendingAsInvalid(std::string& out);

  unsigned char m_pending[4] = {};
  std::size_t m_pendingSize = 0;   // bytes of the current sequence so far
  std::size_t m_sequenceSize = 0;  // bytes the current sequence needs
};

}  // namespace detail
}  // namespace RTC
