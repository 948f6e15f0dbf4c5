// SPDX-License-Identifier: Apache-2.0
// The addresses an object reference carries: where a peer would have to connect to reach it.
#include "PublishedAddresses.h"

#include "util/HostName.h"

#include <algorithm>

namespace tolvan::tools {

bool onlyHostLocal(const std::vector<PublishedAddress>& addresses) {
  bool tcp = false;
  for (const PublishedAddress& address : addresses) {
    if (!address.hostLocal()) {
      return false;
    }
    tcp = tcp || address.kind == PublishedAddress::Kind::Tcp;
  }
  return tcp;
}

std::string unreachableReason(const std::vector<PublishedAddress>& addresses) {
  if (!onlyHostLocal(addresses)) {
    return {};
  }
  // A Unix socket on a host of another name says where the component runs.
  std::string elsewhere;
  const std::string here = RTC::detail::shortHostName();
  for (const PublishedAddress& address : addresses) {
    if (address.kind != PublishedAddress::Kind::Unix || address.host.empty()) {
      continue;
    }
    if (address.host.substr(0, address.host.find('.')) == here) {
      return {};  // it ran on this host: it is gone, not out of reach
    }
    elsewhere = address.host;
  }
  const std::string named = "its reference names " + tcpAddressText(addresses) + " only";
  if (!elsewhere.empty()) {
    return named + ", which this host cannot reach (it runs on " + elsewhere +
           "): start it with corba.endpoints set to an address of its host";
  }
  return named + ": if it runs on another host, this host cannot reach it; start it with "
                 "corba.endpoints set to an address of its host";
}

std::string callbackWarning(const std::string& ownEndpoints,
                            const std::vector<PublishedAddress>& target) {
  std::vector<std::string> hosts;
  std::string rest = ownEndpoints;
  for (std::size_t comma; !rest.empty(); rest = comma == std::string::npos ? "" : rest.substr(comma + 1)) {
    comma = rest.find(',');
    std::string endpoint = rest.substr(0, comma);
    endpoint.erase(0, endpoint.find_first_not_of(" \t"));
    endpoint.erase(endpoint.find_last_not_of(" \t") + 1);
    if (!endpoint.empty()) {
      // "host:port", "host:", "[v6]:port"
      const std::size_t colon = endpoint.rfind(':');
      std::string host = endpoint.substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      hosts.push_back(host);
    }
  }
  const auto loopback = [](const std::string& host) {
    return PublishedAddress{PublishedAddress::Kind::Tcp, host, 1, {}}.hostLocal();
  };
  if (hosts.empty() || !std::all_of(hosts.begin(), hosts.end(), loopback)) {
    return {};  // the ORB's own choice, or an address others can reach
  }
  const std::string here = RTC::detail::shortHostName();
  bool remoteTcp = false;
  for (const PublishedAddress& address : target) {
    if (address.kind == PublishedAddress::Kind::Unix &&
        address.host.substr(0, address.host.find('.')) == here) {
      return {};  // on this host: loopback reaches it
    }
    remoteTcp = remoteTcp || !address.hostLocal();
  }
  if (!remoteTcp) {
    return {};
  }
  return "this tool publishes loopback addresses only (corba.endpoints '" + ownEndpoints +
         "'), but the target is on another host (" + tcpAddressText(target) +
         "): it cannot call this tool back, and may drop the connection; give corba.endpoints "
         "an address of this host that the target can reach";
}

}  // namespace tolvan::tools
