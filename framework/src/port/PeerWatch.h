// SPDX-License-Identifier: Apache-2.0
// The input port's watch: asks every connection's peers whether they are there, side by side.
#pragma once

#include "port/InPortConnector.h"
#include "util/RemoteCalls.h"

#include <rtm/PortLimits.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

/// How many peers one round asks at the same time. A round takes about one call's bound as long
/// as fewer peers than this hang; the port's connection bound keeps the rest to a few bounds.
constexpr std::size_t MaxPeersAskedAtOnce = 64;
/// The longest a round waits for one peer's answer (less when the check interval is shorter).
constexpr std::chrono::milliseconds PeerCheckWait = boundOf(RemoteCall::PeerCheck);

/// A thread that, every limits().checkInterval, asks the peers of every connection whether they
/// exist and retires the connections InPortConnector::judge gives up on.
///
/// The peers of one round are asked in parallel, each call bounded, so peers that hang cost a
/// round about one bound however many they are. Started by the first connection, stopped by the
/// port's close or end.
class PeerWatch {
public:
  using Connectors = std::vector<std::shared_ptr<InPortConnector>>;
  /// What the watch needs of its port, called on the watch's thread.
  struct PortAccess {
    std::function<Connectors()> connectors;  ///< the live connections now
    std::function<PortLimits()> limits;      ///< the port's bounds now
    /// Retires a connection, why being the judge's reason.
    std::function<void(const InPortConnector&, const std::string& why)> retire;
  };

  explicit PeerWatch(PortAccess port);
  /// Stops and joins the thread.
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  /// Starts the thread unless it runs or the watch was stopped; any thread.
  void start();
  /// Ends the watch for good; with join, waits for the thread (at most one call's bound for a
  /// round under way). Any thread but the watch's.
  void stop(bool join);

  /// One round on the calling thread: asks, judges and retires. Returns once every call of the
  /// round has returned or been abandoned for a stop.
  void checkOnce();

private:
  void run();
  bool stopping();

  const PortAccess m_port;
  // Guards m_stop and m_thread's start and end: ORB threads start the watch, the port's close
  // and end stop it, while the watch and the round's askers read m_stop.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace detail
}  // namespace RTC
