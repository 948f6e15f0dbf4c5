// SPDX-License-Identifier: Apache-2.0
// The thread on which an execution context calls its members in other processes.
#include "execution/RemoteRounds.h"

#include "util/Logger.h"

#include <system_error>
#include <utility>

namespace RTC {
namespace detail {

// Passes rounds from the context's driver to a worker thread through one slot, m_state, which
// m_mutex guards. trigger() fills an idle slot and run() takes it, calls the round and empties it
// again; finish() and end() raise m_cancel and wait on m_changed until the slot is Idle. The round
// itself runs with the mutex released, so a trigger, finish or end can get in meanwhile.
RemoteRounds::RemoteRounds(std::function<void()> round) : m_round(std::move(round)) {}

RemoteRounds::~RemoteRounds() {
  end();
}

bool RemoteRounds::trigger() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ending || m_state != State::Idle) {
      return m_ending;  // an ended thread misses nothing: there are no periods any more
    }
    if (!m_cannotStart) {
      if (!m_thread.joinable()) {
        try {
          m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
          m_cannotStart = true;
          RTC_LOG(LogLevel::Error, "ec",
                  "cannot start the thread for members in other processes (" << e.what()
                                                                             << "): the context's "
                                                                                "thread calls them");
        }
      }
      if (!m_cannotStart) {
        m_cancel.store(false, std::memory_order_relaxed);
        m_state = State::Due;
        m_changed.notify_all();
        return true;
      }
    }
    // The caller runs the round itself here, but marks it Running first: another trigger() then
    // returns false and a finish() on another thread waits, just as with a round on the worker.
    m_cancel.store(false, std::memory_order_relaxed);
    m_state = State::Running;
  }
  runRound();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state = State::Idle;
  m_changed.notify_all();
  return true;
}

void RemoteRounds::finish() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cancel.store(true, std::memory_order_relaxed);
  // m_cancel stays set on this path, so the current round can see it; the next trigger() that
  // starts a round clears it.
  if (inRound()) {
    return;  // waiting would be waiting for ourselves
  }
  if (m_state == State::Due) {
    m_state = State::Idle;
  }
  m_changed.wait(lock, [this] { return m_state == State::Idle; });
  m_cancel.store(false, std::memory_order_relaxed);
}

void RemoteRounds::end() {
  std::thread thread;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ending = true;
    m_cancel.store(true, std::memory_order_relaxed);
    if (m_state == State::Due) {
      m_state = State::Idle;
    }
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_state == State::Idle; });
    // Taken out under the lock but joined after it is released, since run() needs the mutex to
    // wake, see m_ending and return.
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    thread.join();
  }
}

void RemoteRounds::runRound() {
  m_inRound.store(std::this_thread::get_id());
  m_round();
  m_inRound.store(std::thread::id());
}

// The rounds' thread.
void RemoteRounds::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_ending || m_state == State::Due; });
    if (m_ending) {
      return;
    }
    m_state = State::Running;
    lock.unlock();
    runRound();
    lock.lock();
    m_state = State::Idle;
    m_changed.notify_all();
  }
}

}  // namespace detail
}  // namespace RTC
