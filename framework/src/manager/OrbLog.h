// SPDX-License-Identifier: Apache-2.0
// omniORB's own messages, taken off standard error and into the runtime's log.
#pragma once

#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// Makes omniORB write its messages to the runtime's log (module "orb", level WARN) instead of
/// standard error, which belongs to the component. Messages that differ only in their numbers
/// (peer addresses, ports, counts) count as repeats of each other for the log's repeat bound.
/// Idempotent; call before the ORB is made.
void routeOrbLogToRuntimeLog();

/// The text a message is grouped by: the message with every run of digits replaced by '#'.
std::string orbMessageKind(const std::string& message);

/// While it lives, the ORB's messages are also kept, so that an ORB that cannot start can say
/// why on standard error. One at a time.
class OrbLogCapture {
public:
  OrbLogCapture();
  ~OrbLogCapture();
  OrbLogCapture(const OrbLogCapture&) = delete;
  OrbLogCapture& operator=(const OrbLogCapture&) = delete;

  /// The lines kept so far, without omniORB's prefix.
  std::vector<std::string> lines() const;
};

}  // namespace detail
}  // namespace RTC
