// SPDX-License-Identifier: Apache-2.0
// What peers may make one port hold, and how long a connection may stay without its peer.
#pragma once

#include <chrono>
#include <cstddef>

namespace RTC {

/// Bounds of one port, from the runtime's port.* settings (see the README for the keys).
///
/// At the maximum, maxConnections connector profiles of maxConnectorBytes each (plus what the
/// port adds, about 2 KiB) stay well under the ORB's 2 MB message limit, so that a tool can
/// still read the port's profile and disconnect.
struct PortLimits {
  std::size_t maxConnections = 100;          ///< connections per port
  std::size_t maxConnectorProperties = 64;   ///< properties of one connector profile
  std::size_t maxConnectorBytes = 8192;      ///< one connector profile as a peer sends it, encoded
  std::size_t maxBufferedBytes = 64u << 20;  ///< what an input port's buffers hold together
  std::chrono::nanoseconds maxWriteTimeout = std::chrono::seconds(10);  ///< a blocked put's wait
  std::chrono::nanoseconds checkInterval = std::chrono::seconds(5);     ///< peer checks
  /// How long a peer may be unreachable, and a connection silent, before the watch retires it
  /// (or a connect that finds the port full evicts it).
  std::chrono::nanoseconds unreachableTimeout = std::chrono::seconds(20);
  /// Connections whose profile names no peer port: retired after this long without a put;
  /// zero (the default) keeps them until a connect needs their place.
  std::chrono::nanoseconds idleTimeout = std::chrono::nanoseconds::zero();
};

}  // namespace RTC
