// SPDX-License-Identifier: Apache-2.0
// The input port's watch: asks every connection's peers whether they are there, side by side.
#include "port/PeerWatch.h"

#include "util/RemoteCallLimit.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace RTC {
namespace detail {

namespace {
// Where a question stands in the round's list: which connection, and which of its peers.
struct Question {
  std::size_t connector;
  RTC::PortService_ptr peer;
};

PeerState worse(PeerState a, PeerState b) {
  const auto rank = [](PeerState answer) {
    switch (answer) {
      case PeerState::Answers: return 0;
      case PeerState::Unreachable: return 1;
      case PeerState::Gone: return 2;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}
}  // namespace

PeerWatch::PeerWatch(PortAccess port) : m_port(std::move(port)) {}

PeerWatch::~PeerWatch() {
  stop(true);
}

void PeerWatch::start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable() || m_stop) {
    return;
  }
  m_thread = std::thread([this] { run(); });
}

void PeerWatch::stop(bool join) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    if (join) {
      thread.swap(m_thread);
    }
  }
  m_wake.notify_all();
  if (thread.joinable()) {
    thread.join();
  }
}

bool PeerWatch::stopping() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

void PeerWatch::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    const std::chrono::nanoseconds interval = m_port.limits().checkInterval;
    if (m_wake.wait_for(lock, interval, [this] { return m_stop; })) {
      break;
    }
    lock.unlock();
    checkOnce();
    lock.lock();
  }
}

void PeerWatch::checkOnce() {
  const Connectors connectors = m_port.connectors();
  const PortLimits bounds = m_port.limits();
  std::vector<Question> questions;
  for (std::size_t c = 0; c < connectors.size(); ++c) {
    for (const RTC::PortService_var& peer : connectors[c]->peers()) {
      questions.push_back(Question{c, peer.in()});
    }
  }
  std::vector<PeerState> answers(questions.size(), PeerState::Answers);

  // Each peer gets at most one interval, and never more than PeerCheckWait, to answer: a round
  // must not hold up the next for long, nor a stop that waits for the round to end.
  const auto callLimit = std::max(
      std::chrono::milliseconds(1),
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<std::chrono::nanoseconds>(bounds.checkInterval, PeerCheckWait)));
  std::atomic<std::size_t> next{0};
  const auto ask = [&] {
    const RemoteCallLimit limit(callLimit);
    for (std::size_t i = next++; i < questions.size() && !stopping(); i = next++) {
      answers[i] = askPeer(questions[i].peer);
    }
  };
  const std::size_t askers = std::min(questions.size(), MaxPeersAskedAtOnce);
  if (askers <= 1) {
    ask();  // the usual single connection needs no thread of its own
  } else {
    std::vector<std::thread> threads;
    threads.reserve(askers - 1);
    for (std::size_t t = 1; t < askers; ++t) {
      threads.emplace_back(ask);
    }
    ask();
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
  if (stopping()) {
    return;  // some were not asked: nothing is judged on half a round
  }

  std::vector<PeerState> worst(connectors.size(), PeerState::Answers);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    worst[questions[i].connector] = worse(worst[questions[i].connector], answers[i]);
  }
  const auto now = InPortConnector::Clock::now();
  for (std::size_t c = 0; c < connectors.size(); ++c) {
    const std::string why = connectors[c]->judge(worst[c], now, bounds);
    if (!why.empty()) {
      m_port.retire(*connectors[c], why);
    }
  }
}

}  // namespace detail
}  // namespace RTC
