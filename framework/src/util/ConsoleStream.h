// SPDX-License-Identifier: Apache-2.0
// The component's console: what the runtime puts under std::cerr.
#pragma once

#include "util/TerminalText.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <unordered_map>

namespace RTC {
namespace detail {

/// Writes what the component prints straight to a descriptor: byte for byte into a file or a
/// pipe, or rewritten by TerminalText when the descriptor is a terminal.
///
/// A write that fails for good (a pipe whose reader has gone, a closed descriptor, a hung-up
/// terminal, a full disk) makes the console lost: the handler is called once, on the thread that
/// wrote, and everything later is dropped and reported to the stream as a failure.
///
/// Each thread's text is kept until its line ends and then written with one write(2), so that
/// lines of several threads never mix within a line, and a printed line costs one system call.
/// The write happens inside the insertion that ends the line: once `<< std::endl` (or '\n')
/// returns, the line is in the file or the pipe. A line without its end waits for it (a flush
/// does not write it: std::cerr flushes after every insertion); beyond LineBound octets it is
/// written in parts, and what is left of every thread's line is written when the stream goes.
class ConsoleStream final : public std::streambuf {
public:
  enum class Display { Exact, Visible };
  /// The most of one line a thread's text keeps before it is written without its end.
  static constexpr std::size_t LineBound = 64 * 1024;

  /// lostWith: an errno when the console is lost from the start (a descriptor that was closed).
  ConsoleStream(int fd, Display display, int lostWith = 0);
  ~ConsoleStream() override;
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  /// Called once with the errno of the failed write when the console is lost (at once, if it
  /// is lost already); must not block. Replaces an earlier handler; an empty function removes it.
  void onLost(std::function<void(int error)> handler);
  /// Whether a write has failed for good.
  bool lost() const { return m_lost.load(); }

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

private:
  bool put(const char* data, std::size_t size);
  // Writes text as the display shows it, in one call where the descriptor takes it whole.
  bool show(const char* data, std::size_t size);
  // Writes every part of pending a line bound holds back (all of it when whole).
  bool showBounded(std::string& pending, bool whole);
  bool writeAll(const char* data, std::size_t size);

  const int m_fd;
  const Display m_display;
  std::atomic<bool> m_lost{false};
  // Guards m_partial, m_text, m_shown and m_handler, and keeps each write whole: the
  // component's thread, the manager's and the ORB's may all print.
  std::mutex m_mutex;
  std::unordered_map<std::thread::id, std::string> m_partial;  // each thread's unended line
  TerminalText m_text;
  std::string m_shown;  // reused for the rewritten text
  std::function<void(int)> m_handler;
  int m_untoldError = 0;  // a loss no handler has heard of yet
};

/// Puts a ConsoleStream for standard error under std::cerr for the rest of the process (Visible
/// when standard error is a terminal) and returns it; later calls return the same one. At exit
/// std::cerr gets its own buffer back. A standard error that is closed is lost from the start;
/// descriptor 2 is then held on /dev/null, so that no file or socket opened later takes it.
ConsoleStream& installConsoleStream();

}  // namespace detail
}  // namespace RTC
