// SPDX-License-Identifier: Apache-2.0
// One connection of an output port: its peer's endpoint, how it is delivered, and its health.
#pragma once

#include <rtm/PortLimits.h>
#include <rtm/detail/PutFailure.h>
#include <rtm/idl/DataPortSkel.h>
#include <rtm/idl/RTCSkel.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

/// One connection of an OutPortBase, from subscribeInterfaces to its removal.
///
/// flush: the writer's thread puts each sample itself (put()). new: a publisher thread of the
/// connection's own puts what the writer queued (enqueue()), so that a write never waits for
/// the peer; the queue holds QueueLength samples and QueueBytes octets at most, and when it is
/// full the oldest waiting sample is dropped, so the newest always goes next. Every put's
/// outcome is kept for the port's watch thread (checkPeers), which retires the connection when
/// its peer is gone or has been unreachable too long.
class OutPortConnection {
public:
  static constexpr std::size_t QueueLength = 256;
  static constexpr std::size_t QueueBytes = 8u << 20;

  /// peers are the other ports of the connector profile, which checkPeers asks. With
  /// asynchronous a publisher thread starts; its puts wait putLimit at most, as do the writer's
  /// own puts without it (unless the ORB bounds every call). peerGone runs (on
  /// the thread that saw it) when a put finds the peer gone, so that the port can retire the
  /// connection at once; it must not remove the connection itself.
  OutPortConnection(std::string id, OpenRTM::InPortCdr_var endpoint, bool littleEndian,
                    std::vector<RTC::PortService_var> peers, bool asynchronous,
                    std::chrono::milliseconds putLimit, std::function<void()> peerGone);
  /// Stops the publisher thread (see stop()).
  ~OutPortConnection();
  OutPortConnection(const OutPortConnection&) = delete;
  OutPortConnection& operator=(const OutPortConnection&) = delete;

  const std::string& id() const { return m_id; }
  bool littleEndian() const { return m_littleEndian; }
  bool asynchronous() const { return m_asynchronous; }

  /// flush: puts data now (the writer's thread); failure receives how a put that raised failed.
  OpenRTM::PortStatus put(const OpenRTM::CdrData& data, std::optional<PutFailure>& failure);
  /// new: queues data for the publisher thread and returns at once, with the status of the
  /// last put that thread completed (PORT_OK before the first); a full queue drops its oldest.
  OpenRTM::PortStatus enqueue(std::shared_ptr<const OpenRTM::CdrData> data);

  /// Samples dropped from the queue so far.
  std::uint64_t drops() const;
  /// Samples dropped since the last call (the watch thread's, which logs them).
  std::uint64_t unreportedDrops();
  /// new: waits until the publisher thread has put everything queued so far (or stop()), at
  /// most until deadline; false when it had not by then. flush: true at once.
  bool waitUntilSent(std::chrono::steady_clock::time_point deadline);
  /// Ends the publisher thread. It first puts what is queued, for drain at most and until a put
  /// fails (so that a connection its own side removes delivers what was written before), then
  /// drops the rest. Safe to call more than once; never from the publisher thread itself.
  void stop(std::chrono::milliseconds drain = std::chrono::milliseconds::zero());

  /// Why the connection should be retired, empty while its peer is there: a put or a check
  /// found it gone, or the puts or the checks have failed to reach it for
  /// limits.unreachableTimeout on end (each kind's success starts its count afresh).
  /// Asks the profile's other ports (remote calls; the caller bounds them); one thread only.
  std::string checkPeers(std::chrono::steady_clock::time_point now, const PortLimits& limits);

private:
  OpenRTM::PortStatus putAndRecord(const OpenRTM::CdrData& data,
                                   std::optional<PutFailure>& failure);
  void publish();

  const std::string m_id;
  OpenRTM::InPortCdr_var m_endpoint;
  const bool m_littleEndian;
  const std::vector<RTC::PortService_var> m_peers;
  const bool m_asynchronous;
  const std::chrono::milliseconds m_putLimit;
  const std::function<void()> m_peerGone;

  // Guards m_gone, m_putUnreachableSince and m_lastStatus: the writer's or the publisher's
  // thread records each put, the watch thread reads them.
  mutable std::mutex m_healthMutex;
  bool m_gone = false;
  std::optional<std::chrono::steady_clock::time_point> m_putUnreachableSince;
  OpenRTM::PortStatus m_lastStatus = OpenRTM::PORT_OK;

  // Guards m_queue, m_queuedBytes, m_drops, m_putting, m_stop and m_drainUntil: the writer
  // fills the queue, the publisher thread empties it.
  mutable std::mutex m_queueMutex;
  std::condition_variable m_queueWake;
  std::condition_variable m_sentWake;  // the queue ran empty with no put under way
  bool m_putting = false;
  std::deque<std::shared_ptr<const OpenRTM::CdrData>> m_queue;
  std::size_t m_queuedBytes = 0;
  std::uint64_t m_drops = 0;
  bool m_stop = false;
  std::chrono::steady_clock::time_point m_drainUntil;
  std::thread m_publisher;

  // checkPeers' own: since when no peer port answered.
  std::optional<std::chrono::steady_clock::time_point> m_checkUnreachableSince;
  std::uint64_t m_reportedDrops = 0;
};

}  // namespace detail
}  // namespace RTC
