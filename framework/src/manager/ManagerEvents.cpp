// SPDX-License-Identifier: Apache-2.0
// Self-pipe wake-ups for the manager's loop, and the termination signal handlers.
#include "manager/ManagerEvents.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace RTC {
namespace detail {

namespace {

std::atomic<int> g_signalPipe{-1};

extern "C" void onTerminationSignal(int) {
  const int saved = errno;
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(ManagerEvent::Terminate);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

ManagerEvents::ManagerEvents() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create the manager's pipe: ") +
                             std::strerror(errno));
  }
  m_read = fds[0];
  m_write = fds[1];
  // A full pipe already holds a wake-up; writers must never block on it.
  ::fcntl(m_write, F_SETFL, ::fcntl(m_write, F_GETFL) | O_NONBLOCK);
}

ManagerEvents::~ManagerEvents() {
  restoreSignalHandlers();
  ::close(m_read);
  ::close(m_write);
}

void ManagerEvents::post(ManagerEvent event) noexcept {
  const char byte = static_cast<char>(event);
  [[maybe_unused]] ssize_t n = ::write(m_write, &byte, 1);
}

std::optional<ManagerEvent> ManagerEvents::wait(std::optional<std::chrono::milliseconds> timeout) {
  // The deadline saturates at the clock's end rather than wrapping past it.
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  const auto deadline = now + std::min(timeout.value_or(std::chrono::milliseconds(0)), room);
  for (;;) {
    // Always waited for in poll, never in a blocking read: some runtimes (ThreadSanitizer's)
    // run a signal handler that arrived only inside calls such as poll, so a read that blocks
    // would never see the byte the SIGTERM handler writes.
    int slice = -1;
    std::chrono::milliseconds left{0};
    if (timeout) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // poll takes an int of milliseconds: a longer wait is made of several.
      slice =
          static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
    }
    pollfd readable{m_read, POLLIN, 0};
    const int ready = ::poll(&readable, 1, slice);
    if (ready == 0) {
      if (slice < left.count()) {
        continue;
      }
      return std::nullopt;
    }
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    char byte = 0;
    const ssize_t n = ::read(m_read, &byte, 1);
    if (n == 1) {
      return static_cast<ManagerEvent>(byte);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // The pipe cannot close while we hold both ends; treat anything else as a stop request.
    return ManagerEvent::Terminate;
  }
}

void ManagerEvents::installSignalHandlers() {
  if (m_handlersInstalled) {
    return;
  }
  g_signalPipe.store(m_write);
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &m_oldInt);
  ::sigaction(SIGTERM, &action, &m_oldTerm);
  ::sigaction(SIGHUP, &action, &m_oldHup);
  m_handlersInstalled = true;
}

void ManagerEvents::restoreSignalHandlers() {
  if (!m_handlersInstalled) {
    return;
  }
  ::sigaction(SIGINT, &m_oldInt, nullptr);
  ::sigaction(SIGTERM, &m_oldTerm, nullptr);
  ::sigaction(SIGHUP, &m_oldHup, nullptr);
  g_signalPipe.store(-1);
  m_handlersInstalled = false;
}

}  // namespace detail
}  // namespace RTC
