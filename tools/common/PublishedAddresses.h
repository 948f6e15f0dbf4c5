// SPDX-License-Identifier: Apache-2.0
// The addresses an object reference carries: where a peer would have to connect to reach it.
#pragma once

#include "util/ReferenceAddresses.h"

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace tolvan::tools {

// The decoding is the runtime's, which names the addresses in its own log lines too.
using RTC::detail::PublishedAddress;
using RTC::detail::publishedAddresses;
using RTC::detail::tcpAddressText;

/// Whether the addresses are all host-local (loopback TCP, Unix sockets) and some TCP one is
/// among them: a program on another host cannot reach such a reference.
bool onlyHostLocal(const std::vector<PublishedAddress>& addresses);

/// Why a reference that did not answer could not be reached from here, when its addresses say
/// so: "its reference names 127.0.0.1:2810 only, which this host cannot reach: start it with
/// corba.endpoints set to an address of its host"; empty when they do not.
std::string unreachableReason(const std::vector<PublishedAddress>& addresses);

/// When a tool's own corba.endpoints publish loopback addresses only while the target's
/// reference is on another host (a TCP address that is not loopback, and no Unix socket on
/// this host), what to say before anything is sent: the target could not call the tool back.
/// Empty otherwise.
std::string callbackWarning(const std::string& ownEndpoints,
                            const std::vector<PublishedAddress>& target);

}  // namespace tolvan::tools
