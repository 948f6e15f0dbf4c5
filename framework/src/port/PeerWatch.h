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
#include <optional>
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
/// How long every asker of a round may be waiting for an answer before more join.
constexpr std::chrono::milliseconds AskerPatience{10};

/// A thread that, every limits().checkInterval, asks the peers of every connection whether they
/// exist and retires the connections InPortConnector::judge gives up on.
///
/// The questions of a round go to asker threads kept from round to round. One asks while the
/// peers answer, so a round costs little more than its calls; whenever every asker has waited
/// AskerPatience for its answer, as many more join (up to MaxPeersAskedAtOnce), so peers that
/// hang cost a round about one call's bound however many they are. Started by the first
/// connection, stopped by the port's close or end.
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
  // One peer to ask: for which connection, and the answer once it came.
  struct Question {
    std::size_t connector;
    RTC::PortService_ptr peer;
    PeerState answer;
  };
  // What the askers share during a round (guarded by m_roundMutex).
  struct Round {
    std::vector<Question>* questions = nullptr;  // the round's, while it runs; else null
    std::chrono::milliseconds callLimit{1};
    std::size_t next = 0;      // the first question nobody has taken
    std::size_t end = 0;       // questions to be asked: all of them, or those taken at a stop
    std::size_t answered = 0;  // questions whose call has returned
    std::size_t askers = 0;    // askers this round may use
    // Per asker thread: since when it waits for an answer, if it does.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> busySince;
  };

  void run();
  bool stopping();
  void askAll(std::vector<Question>& questions, std::chrono::milliseconds callLimit);
  void ask(std::size_t asker);
  void endAskers();

  const PortAccess m_port;
  // Guards m_stop and m_thread's start and end: ORB threads start the watch, the port's close
  // and end stop it, while the watch reads m_stop.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;

  // Guards m_round, m_askersStop and m_askers: the thread running a round hands questions to the
  // askers and waits for their answers; a stop ends them.
  std::mutex m_roundMutex;
  std::condition_variable m_work;      // askers wait for questions
  std::condition_variable m_answered;  // the round waits for answers
  Round m_round;
  bool m_askersStop = false;
  std::vector<std::thread> m_askers;  // made as rounds need them, kept until the watch ends
};

}  // namespace detail
}  // namespace RTC
