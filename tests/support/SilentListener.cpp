// SPDX-License-Identifier: Apache-2.0
// A TCP listener on 127.0.0.1 that takes connections and requests and never answers one.
#include "SilentListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace tolvan::test {

SilentListener::SilentListener() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listener < 0 ||
      ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 64) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(m_wake, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    if (m_listener >= 0) {
      ::close(m_listener);
    }
    throw std::runtime_error("silent listener: " + why);
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  const char stop = 0;
  (void)!::write(m_wake[1], &stop, 1);
  m_thread.join();
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  ::close(m_listener);
}

std::string SilentListener::reference(const std::string& key) const {
  return "corbaloc::127.0.0.1:" + std::to_string(m_port) + "/" + key;
}

void SilentListener::run() {
  std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[0].revents != 0) {
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
      }
    }
    for (std::size_t i = 2; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        m_received += n;
        ++i;
        continue;
      }
      ::close(fds[i].fd);  // the caller gave up and closed its side
      fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) {
    ::close(fds[i].fd);
  }
}

}  // namespace tolvan::test
