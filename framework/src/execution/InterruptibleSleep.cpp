// SPDX-License-Identifier: Apache-2.0
// A sleep until an absolute deadline that another thread can cut short at once.
#include "execution/InterruptibleSleep.h"

#include "util/PeriodPath.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace RTC {
namespace detail {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

// The deadline this thread's clock_nanosleep reads, where the wake signal's handler can reach
// it. Initial-exec, so that the handler's access allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local timespec t_sleepDeadline{};

// Pulls the deadline to the past: a sleep about to start then returns at once; one in progress
// ends with EINTR anyway. A stray signal only makes a sleeper look again.
[[maybe_unused]] void onWakeSignal(int) {  // unused where the signal is not (see below)
  t_sleepDeadline.tv_sec = 0;
  t_sleepDeadline.tv_nsec = 0;
}

// The real-time signal that wakes sleepers: one that neither the runtime nor the ORB uses.
int wakeSignalNumber() {
  return SIGRTMIN + 6;
}

// True once the wake signal's handler is installed; false when the process already used that
// signal for something else (the sleeps then do without it).
bool installWakeSignal() {
#if defined(__SANITIZE_THREAD__)
  // The thread checker runs a signal's handler only at its next intercepted call, which a sleep
  // in clock_nanosleep is not: a wake landing just before that sleep would wait for the deadline.
  return false;
#else
  const int signal = wakeSignalNumber();
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = onWakeSignal;
  action.sa_flags = SA_RESTART;  // what the thread does outside its sleep is not cut short
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
#endif
}

TOLVAN_PERIOD_PATH
bool wakeSignalReady() {
  static const bool ready = installWakeSignal();
  return ready;
}

timespec toTimespec(ExecutionClock::time_point at) {
  const auto sinceEpoch = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds.count());
  result.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  return result;
}

// This thread's process and thread ids, asked of the kernel once a thread (and again in the
// child of a fork, whose one thread has ids of its own).
struct ThreadIds {
  pid_t process = 0;
  pid_t thread = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadIds t_ids{};

void forgetThreadIds() {
  t_ids = ThreadIds{};
}

TOLVAN_PERIOD_PATH
const ThreadIds& threadIds() {
  if (t_ids.thread == 0) {
    static const bool forgottenAtFork = ::pthread_atfork(nullptr, nullptr, forgetThreadIds) == 0;
    static_cast<void>(forgottenAtFork);
    t_ids.process = ::getpid();
    t_ids.thread = static_cast<pid_t>(::syscall(SYS_gettid));
  }
  return t_ids;
}

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

int InterruptibleSleep::wakeSignal() {
  return wakeSignalReady() ? wakeSignalNumber() : 0;
}

TOLVAN_PERIOD_PATH
bool InterruptibleSleep::sleepUntil(ExecutionClock::time_point deadline) {
  if (deadline != ExecutionClock::time_point::max() && wakeSignalReady()) {
    return sleepOnSignal(deadline);
  }
  return sleepOnFutex(deadline);
}

TOLVAN_PERIOD_PATH
bool InterruptibleSleep::takeWake() {
  const std::uint32_t wakes = m_wakes.load();
  if (wakes == m_seen) {
    return false;
  }
  m_seen = wakes;
  return true;
}

TOLVAN_PERIOD_PATH
bool InterruptibleSleep::sleepOnSignal(ExecutionClock::time_point deadline) {
  // A thread started with the signal blocked could not be woken.
  thread_local const bool unblocked = [] {
    sigset_t wakeOnly;
    sigemptyset(&wakeOnly);
    sigaddset(&wakeOnly, wakeSignalNumber());
    return ::pthread_sigmask(SIG_UNBLOCK, &wakeOnly, nullptr) == 0;
  }();
  if (!unblocked) {
    return sleepOnFutex(deadline);
  }
  if (deadline.time_since_epoch() <= ExecutionClock::duration::zero()) {
    return takeWake();  // long past, and not a time the kernel takes
  }
  const ThreadIds& ids = threadIds();
  m_process = ids.process;
  m_thread = ids.thread;
  m_sleeper.store(InTimedSleep);  // seq_cst: ordered before the look at m_wakes below
  const timespec at = toTimespec(deadline);
  bool woken = false;
  for (;;) {
    t_sleepDeadline = at;
    // The handler may run from here on; what it writes must not be overwritten by the above.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    woken = takeWake();
    if (woken) {
      break;
    }
    // A deadline already past returns at once.
    const int result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t_sleepDeadline, nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool pulledIn = t_sleepDeadline.tv_sec == 0 && t_sleepDeadline.tv_nsec == 0;
    if (result != EINTR && !pulledIn) {
      break;  // the deadline
    }
  }
  m_sleeper.store(Awake);
  while (m_signalling.load() != 0) {
    ::sched_yield();  // a wake() is about to signal this thread: let it finish first
  }
  return woken;
}

bool InterruptibleSleep::sleepOnFutex(ExecutionClock::time_point deadline) {
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, steady_clock's clock, so the
  // deadline stays absolute all the way into the kernel.
  const timespec at = toTimespec(deadline);
  const timespec* timeout = deadline == ExecutionClock::time_point::max() ? nullptr : &at;
  m_sleeper.store(InFutexSleep);
  bool woken = false;
  for (;;) {
    woken = takeWake();
    if (woken || (timeout != nullptr && ExecutionClock::now() >= deadline)) {
      break;
    }
    // Returns at once when a wake() changed the word since it was read above.
    ::syscall(SYS_futex, futexWord(m_wakes), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, m_seen,
              timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
  }
  m_sleeper.store(Awake);
  return woken;
}

void InterruptibleSleep::wake() {
  m_signalling.fetch_add(1);
  m_wakes.fetch_add(1);  // seq_cst: ordered before the look at m_sleeper below
  switch (m_sleeper.load()) {
    case InTimedSleep:
      // The sleeper waits for m_signalling before it leaves, so its thread id is still its own.
      ::syscall(SYS_tgkill, m_process, m_thread, wakeSignalNumber());
      break;
    case InFutexSleep:
      ::syscall(SYS_futex, futexWord(m_wakes), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
                nullptr, 0);
      break;
    default: break;  // awake: it looks at m_wakes before it sleeps again
  }
  m_signalling.fetch_sub(1);
}

}  // namespace detail
}  // namespace RTC
