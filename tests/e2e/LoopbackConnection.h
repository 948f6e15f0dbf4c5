// SPDX-License-Identifier: Apache-2.0
// Plain TCP connections to a port on 127.0.0.1, for tests that act below the ORB.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolvan::e2e {

/// A TCP connection to 127.0.0.1:port, closed when it goes; fd() is -1 when connecting failed.
class LoopbackConnection {
public:
  explicit LoopbackConnection(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 &&
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~LoopbackConnection() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  int fd() const { return m_fd; }

  /// Whether the other side has closed the connection or announced that it will (without
  /// waiting). A connection that never sent a request gets nothing else from an ORB than its
  /// closing message, so any octet received counts.
  bool closedByPeer() const {
    char buffer[64];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

private:
  int m_fd = -1;
};

}  // namespace tolvan::e2e
