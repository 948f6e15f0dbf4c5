// SPDX-License-Identifier: Apache-2.0
#include "port/OutPortConnection.h"

#include "port/PeerCheck.h"
#include "util/Logger.h"
#include "util/RemoteCallLimit.h"

#include <utility>

namespace RTC {
namespace detail {
namespace {

// Whether a put that raised may still have delivered its sample: a reply that timed out or was
// lost says nothing about the request.
bool mayHaveArrived(const CORBA::SystemException& e) {
  if (CORBA::TIMEOUT::_downcast(&e) != nullptr) {
    return true;
  }
  const bool lostConnection =
      CORBA::COMM_FAILURE::_downcast(&e) != nullptr || CORBA::TRANSIENT::_downcast(&e) != nullptr;
  return lostConnection && e.completed() != CORBA::COMPLETED_NO;
}

long wholeSeconds(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

OutPortConnection::OutPortConnection(std::string id, OpenRTM::InPortCdr_var endpoint,
                                     bool littleEndian, std::vector<RTC::PortService_var> peers,
                                     bool asynchronous, std::chrono::milliseconds putLimit,
                                     std::function<void()> peerGone)
    : m_id(std::move(id)),
      m_endpoint(std::move(endpoint)),
      m_littleEndian(littleEndian),
      m_peers(std::move(peers)),
      m_asynchronous(asynchronous),
      m_putLimit(putLimit),
      m_peerGone(std::move(peerGone)) {
  if (m_asynchronous) {
    m_publisher = std::thread([this] { publish(); });
  }
}

OutPortConnection::~OutPortConnection() {
  stop();
}

OpenRTM::PortStatus OutPortConnection::put(const OpenRTM::CdrData& data,
                                           std::optional<PutFailure>& failure) {
  // write() puts on the writer's own thread (a context's): a peer that stopped answering holds
  // it putLimit at most, as it holds the publisher, and no longer than a bound already on the
  // thread (a stop's). A bound the ORB gives every call is the user's, and holds instead.
  std::optional<RemoteCallLimit> limit;
  if (!RemoteCallLimit::everyCallBounded()) {
    limit.emplace(m_putLimit);
  }
  return putAndRecord(data, failure);
}

OpenRTM::PortStatus OutPortConnection::putAndRecord(const OpenRTM::CdrData& data,
                                                    std::optional<PutFailure>& failure) {
  OpenRTM::PortStatus status = OpenRTM::UNKNOWN_ERROR;
  PeerState state = PeerState::Answers;
  try {
    status = m_endpoint->put(data);
  } catch (const CORBA::SystemException& e) {
    failure = PutFailure{e._name(), mayHaveArrived(e)};
    state = peerStateOf(e);
  } catch (const CORBA::Exception& e) {
    failure = PutFailure{e._name(), false};
  }
  bool goneNow = false;
  {
    std::lock_guard<std::mutex> lock(m_healthMutex);
    m_lastStatus = status;
    // The clock only for a put that did not reach its peer: the next put of a sender waits
    // for this one's return.
    const bool unreachable = state == PeerState::Unreachable;
    trackUnreachable(m_putUnreachableSince, unreachable,
                     unreachable ? std::chrono::steady_clock::now()
                                 : std::chrono::steady_clock::time_point{});
    goneNow = state == PeerState::Gone && !m_gone;
    m_gone = m_gone || state == PeerState::Gone;
  }
  if (goneNow && m_peerGone) {
    m_peerGone();
  }
  return status;
}

OpenRTM::PortStatus OutPortConnection::enqueue(std::shared_ptr<const OpenRTM::CdrData> data) {
  bool firstDrop = false;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queuedBytes += data->length();
    m_queue.push_back(std::move(data));
    // The newest stays whatever its size; older ones make room.
    while (m_queue.size() > QueueLength || (m_queue.size() > 1 && m_queuedBytes > QueueBytes)) {
      m_queuedBytes -= m_queue.front()->length();
      m_queue.pop_front();
      firstDrop = m_drops++ == 0;
    }
  }
  m_queueWake.notify_one();
  if (firstDrop) {
    RTC_LOG(LogLevel::Warn, "outport",
            "connection " << m_id << ": the peer takes samples slower than they are written; "
                          << "the oldest waiting ones are dropped (subscription type new)");
  }
  std::lock_guard<std::mutex> lock(m_healthMutex);
  return m_lastStatus;
}

std::uint64_t OutPortConnection::drops() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_drops;
}

std::uint64_t OutPortConnection::unreportedDrops() {
  const std::uint64_t total = drops();
  const std::uint64_t fresh = total - m_reportedDrops;
  m_reportedDrops = total;
  return fresh;
}

void OutPortConnection::stop(std::chrono::milliseconds drain) {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_stop) {
      m_stop = true;
      m_drainUntil = std::chrono::steady_clock::now() + drain;
    }
  }
  m_queueWake.notify_all();
  m_sentWake.notify_all();
  if (m_publisher.joinable() && m_publisher.get_id() != std::this_thread::get_id()) {
    m_publisher.join();
  }
}

void OutPortConnection::publish() {
  // A peer that stopped answering holds this thread putLimit at most, so that stop() returns.
  const RemoteCallLimit limit(m_putLimit);
  std::unique_lock<std::mutex> lock(m_queueMutex);
  while (true) {
    m_queueWake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    if (m_stop && (m_queue.empty() || std::chrono::steady_clock::now() >= m_drainUntil)) {
      m_queue.clear();
      m_queuedBytes = 0;
      return;
    }
    std::shared_ptr<const OpenRTM::CdrData> next = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= next->length();
    m_putting = true;
    lock.unlock();
    std::optional<PutFailure> failure;
    putAndRecord(*next, failure);
    if (failure) {
      RTC_LOG_ALIKE(LogLevel::Debug, "outport", "connection put failed",
                    "connection " << m_id << ": put raised " << failure->exception);
    }
    next.reset();  // freed outside the lock
    lock.lock();
    m_putting = false;
    if (failure && m_stop) {
      m_drainUntil = std::chrono::steady_clock::now();  // the peer does not take the rest
    }
    if (m_queue.empty()) {
      m_sentWake.notify_all();
    }
  }
}

bool OutPortConnection::waitUntilSent(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_queueMutex);
  return m_sentWake.wait_until(lock, deadline,
                               [this] { return m_stop || (m_queue.empty() && !m_putting); });
}

std::string OutPortConnection::checkPeers(std::chrono::steady_clock::time_point now,
                                          const PortLimits& limits) {
  std::optional<std::chrono::steady_clock::time_point> putUnreachableSince;
  {
    std::lock_guard<std::mutex> lock(m_healthMutex);
    if (m_gone) {
      return "its peer no longer exists (a put raised OBJECT_NOT_EXIST)";
    }
    putUnreachableSince = m_putUnreachableSince;
  }
  const PeerState state = askPeers(m_peers);
  if (state == PeerState::Gone) {
    return "its peer port no longer exists";
  }
  trackUnreachable(m_checkUnreachableSince, state == PeerState::Unreachable, now);
  const auto tooLong = [&](const std::optional<std::chrono::steady_clock::time_point>& since) {
    return since && now - *since >= limits.unreachableTimeout;
  };
  if (tooLong(putUnreachableSince) || tooLong(m_checkUnreachableSince)) {
    return "its peer has not been reachable for " +
           std::to_string(wholeSeconds(limits.unreachableTimeout)) +
           " s (port.unreachable_timeout)";
  }
  return std::string();
}

}  // namespace detail
}  // namespace RTC
