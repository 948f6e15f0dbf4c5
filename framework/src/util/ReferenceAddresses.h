// SPDX-License-Identifier: Apache-2.0
// The addresses an object reference carries: where a peer would have to connect to reach it.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// One address of a reference: a TCP host and port, or a Unix-domain socket on a named host.
struct PublishedAddress {
  enum class Kind { Tcp, Unix };
  Kind kind = Kind::Tcp;
  std::string host;  ///< the TCP host, or the host name the Unix socket is on
  unsigned port = 0;  ///< TCP only
  std::string path;   ///< Unix only

  /// "127.0.0.1:2810", "[::1]:2810" or "unix:/run/user/0/tolvan/7-0.sock".
  std::string text() const;
  /// Whether only programs on the host that published it can connect here.
  bool hostLocal() const;
};

/// Every TCP address (the main one and the alternates) and Unix-domain socket of the reference,
/// in the order it lists them; empty for a nil reference or one that cannot be decoded.
std::vector<PublishedAddress> publishedAddresses(CORBA::ORB_ptr orb, CORBA::Object_ptr object);

/// The TCP addresses, "127.0.0.1:2810, ...", for messages.
std::string tcpAddressText(const std::vector<PublishedAddress>& addresses);

}  // namespace detail
}  // namespace RTC
