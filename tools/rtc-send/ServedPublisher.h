// SPDX-License-Identifier: Apache-2.0
// rtc-send --serve: a component of its own with one output port, "out", that others connect to
// and rtc-send writes each sample to.
#pragma once

#include "SampleOutPort.h"

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tolvan::tools {

/// What one write of a served text came to.
struct ServedWrite {
  bool closed = false;  ///< the component is gone (stopped or exited): nothing was written
  int connections = 0;  ///< connections the sample was pushed to
  int refused = 0;      ///< of them, those whose put did not answer PORT_OK
};

/// The tool's hold on its served component, which the manager may finalise and destroy at any
/// time (rtc-ctl exit, the stop): writes and the component's end are ordered by one lock, so no
/// write reaches a port that is going. Readable closedFd() says the component is gone.
class ServedPort {
public:
  ServedPort();
  ~ServedPort();
  ServedPort(const ServedPort&) = delete;
  ServedPort& operator=(const ServedPort&) = delete;

  /// Writes value to every connection of the port, a time-stamped record with the current
  /// time unless keepStamp; main thread. Throws SampleError when value is not one of the type.
  ServedWrite write(SampleValue value, bool keepStamp = false);
  /// Whether anyone is connected to the port (false once it is gone).
  bool connected() const;
  /// Waits until the connections that queue their samples (subscription type new) have put
  /// all written so far, at most timeout; false when they had not (or the component is gone).
  bool waitUntilSent(std::chrono::milliseconds timeout) const;
  /// Samples those connections dropped for a slow receiver, so far.
  std::uint64_t droppedSamples() const;
  /// Readable once the component is gone; for poll() beside the input.
  int closedFd() const { return m_closedPipe[0]; }
  /// Whether the component is gone.
  bool closed() const;

  /// The component's side: its port while it is initialised, null at its finalisation.
  void attach(SampleOutPort* port);

private:
  // Guards m_port: the tool's main thread writes through it while an ORB thread (exit) or the
  // manager's stop finalises the component.
  mutable std::mutex m_mutex;
  SampleOutPort* m_port = nullptr;
  bool m_attached = false;  // attach() with a port has run (then closed once it is null again)
  int m_closedPipe[2] = {-1, -1};
};

/// Registers the publisher's factory with manager and creates one component named name, bound
/// as any component is (naming.formats), with its port "out" for samples of type (which must
/// outlive it) tied to port. Returns the component, or null (the manager logged why). One per
/// process.
RTC::RTObject_impl* createServedPublisher(RTC::Manager& manager, const std::string& name,
                                          const SampleType& type,
                                          const std::shared_ptr<ServedPort>& port);

/// Whether name can be a served component's instance name: letters, digits, '_' and '-'.
bool isServableName(const std::string& name);

}  // namespace tolvan::tools
