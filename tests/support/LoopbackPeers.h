// SPDX-License-Identifier: Apache-2.0
// References to peers that cannot be asked: a loopback port that refuses, one that never answers.
#pragma once

#include <RTC.hh>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tolvan::test {

/// A TCP socket bound to a free port on 127.0.0.1; with listening, the kernel completes
/// connections to it (up to the backlog) and nobody ever reads them, so a call there waits for
/// its bound; without, nothing listens and a connection is refused at once.
class LoopbackSocket {
public:
  explicit LoopbackSocket(bool listening) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(m_fd, 128) != 0)) {
      throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { ::close(m_fd); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int port() const { return m_port; }

private:
  int m_fd;
  int m_port = 0;
};

/// A port reference whose calls go to 127.0.0.1:port (no call is made to make it).
inline RTC::PortService_ptr portReferenceAt(CORBA::ORB_ptr orb, int port) {
  const std::string location = "corbaloc:iiop:127.0.0.1:" + std::to_string(port) + "/peer";
  CORBA::Object_var obj = orb->string_to_object(location.c_str());
  return RTC::PortService::_unchecked_narrow(obj);
}

}  // namespace tolvan::test
