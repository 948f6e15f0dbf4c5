// SPDX-License-Identifier: Apache-2.0
// The input port's watch: asks every connection's peers whether they are there, side by side.
#include "port/PeerWatch.h"

#include "util/RemoteCallLimit.h"

#include <omnithread.h>

#include <algorithm>
#include <utility>

namespace RTC {
namespace detail {

namespace {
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
  if (join) {
    endAskers();  // the round that used them has ended with the thread
  }
}

void PeerWatch::endAskers() {
  std::vector<std::thread> askers;
  {
    std::lock_guard<std::mutex> lock(m_roundMutex);
    m_askersStop = true;
    askers.swap(m_askers);
  }
  m_work.notify_all();
  for (std::thread& asker : askers) {
    asker.join();
  }
}

void PeerWatch::ask(std::size_t asker) {
  // Per-thread call bounds live in the ORB's record of the thread.
  omni_thread::ensure_self self;
  std::unique_lock<std::mutex> lock(m_roundMutex);
  for (;;) {
    m_work.wait(lock, [&] {
      return m_askersStop || (m_round.questions != nullptr && asker < m_round.askers &&
                              m_round.next < m_round.end);
    });
    if (m_askersStop) {
      return;
    }
    Question& question = (*m_round.questions)[m_round.next++];
    m_round.busySince[asker] = std::chrono::steady_clock::now();
    const std::chrono::milliseconds callLimit = m_round.callLimit;
    lock.unlock();
    PeerState answer;
    {
      const RemoteCallLimit limit(callLimit);
      answer = askPeer(question.peer);
    }
    lock.lock();
    question.answer = answer;
    m_round.busySince[asker].reset();
    if (++m_round.answered == m_round.next && m_round.next == m_round.end) {
      m_answered.notify_all();  // the last answer, or the last call under way at a stop
    }
  }
}

void PeerWatch::askAll(std::vector<Question>& questions, std::chrono::milliseconds callLimit) {
  if (questions.size() == 1) {
    const RemoteCallLimit limit(callLimit);  // the usual single connection: no hand-over
    questions.front().answer = askPeer(questions.front().peer);
    return;
  }
  std::unique_lock<std::mutex> lock(m_roundMutex);
  if (m_askersStop || questions.empty()) {
    return;
  }
  m_round.questions = &questions;
  m_round.callLimit = callLimit;
  m_round.next = 0;
  m_round.end = questions.size();
  m_round.answered = 0;
  m_round.askers = 1;
  m_round.busySince.resize(MaxPeersAskedAtOnce);
  const auto enlist = [&] {
    while (m_askers.size() < m_round.askers) {
      const std::size_t asker = m_askers.size();
      m_askers.emplace_back([this, asker] { ask(asker); });
    }
    m_work.notify_all();
  };
  enlist();
  const auto over = [&] {
    return m_round.answered == m_round.next && m_round.next == m_round.end;
  };
  while (!m_answered.wait_for(lock, AskerPatience, over)) {
    if (stopping()) {
      m_round.end = m_round.next;  // nothing more is asked; calls under way end first
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    bool allWaiting = m_round.next < m_round.end;
    for (std::size_t a = 0; a < m_round.askers && allWaiting; ++a) {
      allWaiting = m_round.busySince[a] && now - *m_round.busySince[a] >= AskerPatience;
    }
    if (allWaiting && m_round.askers < MaxPeersAskedAtOnce) {
      m_round.askers = std::min(MaxPeersAskedAtOnce, 2 * m_round.askers);
      enlist();
    }
  }
  m_round.questions = nullptr;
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
      questions.push_back(Question{c, peer.in(), PeerState::Answers});
    }
  }
  // Each peer gets at most one interval, and never more than PeerCheckWait, to answer: a round
  // must not hold up the next for long, nor a stop that waits for the round to end.
  const auto callLimit = std::max(
      std::chrono::milliseconds(1),
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<std::chrono::nanoseconds>(bounds.checkInterval, PeerCheckWait)));
  askAll(questions, callLimit);
  if (stopping()) {
    return;  // some were not asked: nothing is judged on half a round
  }

  std::vector<PeerState> worst(connectors.size(), PeerState::Answers);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    worst[questions[i].connector] = worse(worst[questions[i].connector], questions[i].answer);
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
