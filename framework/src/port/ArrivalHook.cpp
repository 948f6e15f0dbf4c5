// SPDX-License-Identifier: Apache-2.0
// How a component's input ports tell execution contexts that a sample arrived.
#include <rtm/detail/ArrivalHook.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace RTC {
namespace detail {

ArrivalHook::~ArrivalHook() = default;

void ArrivalHook::notifyWaiters() noexcept {
  // Counted before the list is read: a writer that replaced it waits for this call to leave.
  m_notifying.fetch_add(1, std::memory_order_seq_cst);
  if (const Waiters* waiters = m_waiters.load(std::memory_order_seq_cst)) {
    for (ArrivalWaiter* waiter : *waiters) {
      waiter->sampleArrived();
    }
  }
  m_notifying.fetch_sub(1, std::memory_order_release);
}

void ArrivalHook::add(ArrivalWaiter& waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto next = std::make_unique<Waiters>(m_owned ? *m_owned : Waiters{});
  if (std::find(next->begin(), next->end(), &waiter) == next->end()) {
    next->push_back(&waiter);
  }
  publish(std::move(next));
}

void ArrivalHook::remove(ArrivalWaiter& waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_owned) {
    return;
  }
  auto next = std::make_unique<Waiters>(*m_owned);
  next->erase(std::remove(next->begin(), next->end(), &waiter), next->end());
  publish(next->empty() ? nullptr : std::move(next));
}

// Under m_mutex.
void ArrivalHook::publish(std::unique_ptr<Waiters> next) {
  m_waiters.store(next.get(), std::memory_order_seq_cst);
  // A notify() that counted itself before the store may still read the old list; one that
  // counts itself after reads the new one. The wait is as short as a waiter's sampleArrived().
  while (m_notifying.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
  m_owned = std::move(next);
}

}  // namespace detail
}  // namespace RTC
