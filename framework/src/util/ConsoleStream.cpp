// SPDX-License-Identifier: Apache-2.0
// The component's console on descriptor 2.
#include "util/ConsoleStream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace RTC {
namespace detail {

// Passes stream output unbuffered to a descriptor and remembers when that has failed for good.
// overflow and xsputn both go through put, which under m_mutex rewrites the text if the display is
// Visible and has writeAll send it. The first lasting failure sets m_lost and hands its errno to
// the handler, or keeps it in m_untoldError until onLost supplies one; a non-zero lostWith starts
// in that second state. installConsoleStream places one such stream under std::cerr.
ConsoleStream::ConsoleStream(int fd, Display display, int lostWith)
    : m_fd(fd), m_display(display), m_lost(lostWith != 0), m_untoldError(lostWith) {}

ConsoleStream::~ConsoleStream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_partial) {
    if (!m_lost.load() && !entry.second.empty()) {
      showBounded(entry.second, true);
    }
  }
  if (m_display == Display::Visible && !m_lost.load()) {
    m_shown.clear();
    m_text.finish(m_shown);
    writeAll(m_shown.data(), m_shown.size());
  }
}

void ConsoleStream::onLost(std::function<void(int error)> handler) {
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a loss still untold, the new handler is called below instead of being stored, so it
    // hears of it just once.
    if (m_untoldError == 0 || !handler) {
      m_handler = std::move(handler);
      return;
    }
    error = m_untoldError;
    m_untoldError = 0;
  }
  handler(error);
}

ConsoleStream::int_type ConsoleStream::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char byte = traits_type::to_char_type(c);
  return put(&byte, 1) ? c : traits_type::eof();
}

std::streamsize ConsoleStream::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) {
    return 0;
  }
  return put(data, static_cast<std::size_t>(size)) ? size : 0;
}

// Nothing is buffered, so a flush has nothing to write and only reports the state.
int ConsoleStream::sync() {
  return m_lost.load() ? -1 : 0;
}

namespace {

// Threads whose unended lines are kept at most; beyond, the others' are written as they are.
constexpr std::size_t MostPartialLines = 64;

// Where to cut text of more than bound octets without splitting a UTF-8 sequence.
std::size_t cutBefore(const char* text, std::size_t bound) {
  std::size_t cut = bound;
  for (int back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80;
       ++back) {
    --cut;
  }
  return cut;
}

}  // namespace

bool ConsoleStream::put(const char* data, std::size_t size) {
  std::function<void(int)> handler;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lost.load()) {
      return false;
    }
    std::string& pending = m_partial[std::this_thread::get_id()];
    bool written = true;
    const void* lastEnd = size > 0 ? ::memrchr(data, '\n', size) : nullptr;
    if (lastEnd != nullptr) {
      const std::size_t ended = static_cast<const char*>(lastEnd) - data + 1;
      if (pending.empty()) {
        written = show(data, ended);
      } else {
        pending.append(data, ended);
        written = showBounded(pending, true);
      }
      data += ended;
      size -= ended;
    }
    if (written) {
      pending.append(data, size);
      written = showBounded(pending, false);
    }
    if (written && m_partial.size() > MostPartialLines) {
      // Threads that ended with half a line: write theirs rather than keep them for ever.
      for (auto entry = m_partial.begin(); written && entry != m_partial.end();) {
        if (entry->first != std::this_thread::get_id()) {
          written = showBounded(entry->second, true);
          entry = m_partial.erase(entry);
        } else {
          ++entry;
        }
      }
    }
    if (written) {
      return true;
    }
    error = errno;
    m_lost.store(true);
    m_partial.clear();
    handler = std::move(m_handler);
    m_handler = nullptr;
    if (!handler) {
      m_untoldError = error;
    }
  }
  // Outside the lock: the handler may log or stop, and stopping may print.
  if (handler) {
    handler(error);
  }
  return false;
}

bool ConsoleStream::showBounded(std::string& pending, bool whole) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t rest = pending.size() - from;
    if (rest == 0 || (!whole && rest < LineBound)) {
      break;
    }
    const std::size_t part = rest <= LineBound ? rest : cutBefore(pending.data() + from, LineBound);
    if (!show(pending.data() + from, part)) {
      return false;
    }
    from += part;
  }
  pending.erase(0, from);
  return true;
}

bool ConsoleStream::show(const char* data, std::size_t size) {
  if (m_display == Display::Visible) {
    m_shown.clear();
    m_text.append(std::string_view(data, size), m_shown);
    return writeAll(m_shown.data(), m_shown.size());
  }
  return writeAll(data, size);
}

bool ConsoleStream::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    // write may take only part: if 60 of 100 bytes go out, the loop goes on with the other 40.
    const ssize_t n = ::write(m_fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor shared with a program that made it non-blocking: wait until it takes more.
      pollfd writable{m_fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    // A return of 0 sets no errno, yet put reads errno as the cause.
    if (n == 0) {
      errno = EIO;
    }
    return false;
  }
  return true;
}

namespace {

// Gives std::cerr its own buffer back before the console goes, at exit.
struct InstalledConsole {
  InstalledConsole()
      : closedError(holdIfClosed(STDERR_FILENO)),
        stream(STDERR_FILENO,
               ::isatty(STDERR_FILENO) == 1 ? ConsoleStream::Display::Visible
                                            : ConsoleStream::Display::Exact,
               closedError),
        previous(std::cerr.rdbuf(&stream)) {}
  ~InstalledConsole() { std::cerr.rdbuf(previous); }

  // EBADF when fd was closed, after putting /dev/null there; 0 when it was open.
  static int holdIfClosed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      return 0;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // open returns the lowest free descriptor, which may be fd itself; then only the close-on-exec
    // flag has to go. Otherwise dup2 puts a copy there, which does not inherit that flag.
    if (null == fd) {
      ::fcntl(fd, F_SETFD, 0);
    } else if (null >= 0) {
      ::dup2(null, fd);
      ::close(null);
    }
    return EBADF;
  }

  // Members are initialised in this order: closedError has to be known before stream is built, and
  // stream has to exist before std::cerr is pointed at it.
  int closedError;
  ConsoleStream stream;
  std::streambuf* previous;
};

}  // namespace

ConsoleStream& installConsoleStream() {
  static InstalledConsole console;
  return console.stream;
}

}  // namespace detail
}  // namespace RTC
