// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM as events that rtc-send polls, instead of handlers that interrupt it.
#include "SignalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvan::tools {

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void SignalWatch::blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
}

SignalWatch::SignalWatch() {
  const sigset_t set = terminationSignals();
  m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "signalfd");
  }
}

SignalWatch::~SignalWatch() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

void SignalWatch::take() {
  signalfd_siginfo info{};
  while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (m_signal == 0) {
      m_signal = static_cast<int>(info.ssi_signo);
    }
  }
}

bool SignalWatch::interrupted() {
  take();
  return m_signal != 0;
}

bool SignalWatch::waitUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (interrupted()) {
      return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return false;
    }
    // Round up, so that a wait never ends a little before its deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd entry{m_fd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(ms));
  }
}

}  // namespace tolvan::tools
