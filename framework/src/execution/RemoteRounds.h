// SPDX-License-Identifier: Apache-2.0
// The thread on which an execution context calls its members in other processes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace RTC {
namespace detail {

/// Runs an execution context's rounds over its members in other processes on a thread of its
/// own, one round at a time, so that a peer that is slow to answer (each call may take up to
/// RemoteCallWait) never delays the context's own thread. A period asks for a round with
/// trigger(); while the last one still runs the period is missed for them. The thread starts
/// with the first round and lives until end().
class RemoteRounds {
public:
  /// round runs once per round on the thread; it asks cancelled() between its calls.
  explicit RemoteRounds(std::function<void()> round);
  /// Ends the thread (see end()).
  ~RemoteRounds();
  RemoteRounds(const RemoteRounds&) = delete;
  RemoteRounds& operator=(const RemoteRounds&) = delete;

  /// Starts a round unless one is still due or running: false then. When no thread can be
  /// started the round runs on the caller (true). Any thread but the round's own.
  bool trigger();
  /// True while finish() or end() waits: the round in progress should end after its current
  /// call.
  bool cancelled() const { return m_cancel.load(std::memory_order_relaxed); }
  /// Drops a round that is due and waits for the one in progress, asking it to end early; later
  /// triggers start rounds again. From inside the round (a member in this process, called
  /// through the ORB, that stops the context) it only asks, and the round ends by itself.
  void finish();
  /// finish(), then ends the thread for good. Not from inside a round.
  void end();

private:
  enum class State { Idle, Due, Running };
  void run();
  void runRound();
  bool inRound() const { return m_inRound.load() == std::this_thread::get_id(); }

  const std::function<void()> m_round;
  std::atomic<bool> m_cancel{false};
  std::atomic<std::thread::id> m_inRound{};  // the thread running a round, if any
  // Guards m_state, m_ending and m_thread: the context's driver triggers, its stop finishes.
  std::mutex m_mutex;
  std::condition_variable m_changed;  // m_state or m_ending changed
  State m_state = State::Idle;
  bool m_ending = false;
  bool m_cannotStart = false;  // starting the thread failed once: rounds run on the caller
  std::thread m_thread;
};

}  // namespace detail
}  // namespace RTC
