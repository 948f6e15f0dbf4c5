// SPDX-License-Identifier: Apache-2.0
#include "EchoPort.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tolvan::tools {
namespace {

// Collects the samples of all connections of a port in one bounded queue, which a reader empties
// in batches. The port gives each connection a sink that shares its queue; put copies the data in
// through push, and take swaps the whole content out. One mutex guards the samples, the counters
// and the spare buffers. The flags m_hot and m_sleeping let a busy reader poll, so that push
// signals only a reader that is really asleep.
SampleTime wallClockNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Whole seconds and the remainder are split: 12.25 s since the epoch gives 12 and 250000000.
  return SampleTime{static_cast<std::uint32_t>(seconds.count()),
                    static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds)
                            .count())};
}

// A connection's end: everything goes to the shared queue, so the sink itself holds nothing.
class EchoSink final : public RTC::detail::InPortSink {
public:
  EchoSink(std::shared_ptr<EchoQueue> queue, bool littleEndian)
      : m_queue(std::move(queue)), m_littleEndian(littleEndian) {}

  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) noexcept override {
    // Counted before the closed test, so puts() includes those refused after close.
    m_puts.fetch_add(1, std::memory_order_relaxed);
    if (m_closed.load(std::memory_order_acquire)) {
      return OpenRTM::PORT_ERROR;
    }
    m_queue->push(data, m_littleEndian);
    return OpenRTM::PORT_OK;
  }
  bool empty() const override { return true; }
  std::size_t size() const override { return 0; }
  std::uint64_t oldestArrival() const override { return RTC::detail::NoArrival; }
  std::size_t allocatedSlots() const override { return 0; }
  void close() override { m_closed.store(true, std::memory_order_release); }
  std::uint64_t puts() const override { return m_puts.load(std::memory_order_relaxed); }

private:
  // Shared ownership keeps the queue alive for as long as a sink may still push to it.
  const std::shared_ptr<EchoQueue> m_queue;
  const bool m_littleEndian;
  std::atomic<bool> m_closed{false};
  std::atomic<std::uint64_t> m_puts{0};
};

}  // namespace

// A maximum of 0 is raised to 1; otherwise the loop in push would remove each sample as soon as it
// was added.
EchoQueue::EchoQueue(std::size_t maxSamples, std::size_t maxBytes)
    : m_maxSamples(maxSamples == 0 ? 1 : maxSamples), m_maxBytes(maxBytes) {}

void EchoQueue::push(const OpenRTM::CdrData& data, bool littleEndian) noexcept {
  // Both times are taken before the lock, so waiting for the mutex does not make a sample look
  // later than it was.
  const SampleTime arrival = wallClockNow();
  const auto arrivedAt = std::chrono::steady_clock::now();
  const std::size_t size = data.length();
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_arrivals;
    ArrivedSample sample;
    // Takes over a buffer that take handed back, so the assign below needs no allocation when its
    // capacity suffices.
    if (!m_spare.empty()) {
      sample.octets.swap(m_spare.back());
      m_spare.pop_back();
    }
    sample.octets.assign(data.get_buffer(), data.get_buffer() + size);
    sample.littleEndian = littleEndian;
    sample.arrival = arrival;
    sample.arrivedAt = arrivedAt;
    m_bytes += size;
    m_samples.push_back(std::move(sample));
    // The newest stays whatever its size; the oldest make room.
    while (m_samples.size() > m_maxSamples || (m_samples.size() > 1 && m_bytes > m_maxBytes)) {
      // With a limit of 100 bytes, a sample of 60 followed by one of 50 makes 110, so the 60 goes
      // and 50 remain. A single sample of 150 stays, since the byte limit applies only to two or
      // more.
      m_bytes -= m_samples.front().octets.size();
      m_samples.pop_front();
      ++m_drops;
    }
    if (!m_sleeping) {
      return;  // the reader looks again soon by itself
    }
    // Cleared here, so further pushes before the reader runs do not signal again.
    m_sleeping = false;
  } catch (const std::bad_alloc&) {
    // Leaving the try block released the first lock, so taking the mutex again cannot deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_drops;  // no memory for it: dropped like one the queue had no room for
    return;
  }
  m_wake.notify_one();
}

bool EchoQueue::take(std::deque<ArrivedSample>& batch,
                     std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The buffers of the batch before go back for later pushes; spares are few and small ones.
  for (ArrivedSample& old : batch) {
    // At most 64 spares of up to 64 KiB each are kept, which bounds the idle memory at 4 MiB.
    if (m_spare.size() >= 64) {
      break;
    }
    if (old.octets.capacity() != 0 && old.octets.capacity() <= 64 * 1024) {
      m_spare.push_back(std::move(old.octets));
    }
  }
  batch.clear();
  const auto waiting = [this] { return !m_samples.empty(); };
  // After a batch with samples more are likely soon, so the reader first waits briefly with
  // m_sleeping false, which spares each push a notification. A sample that arrives meanwhile is
  // seen after PollInterval at the latest, or at the deadline if that is sooner.
  if (m_samples.empty() && m_hot) {
    const auto soon = std::min(deadline, std::chrono::steady_clock::now() + PollInterval);
    m_wake.wait_until(lock, soon, waiting);  // no push wakes this wait
  }
  if (m_samples.empty()) {
    // Set under the mutex, which the wait releases only once it is waiting, so a push cannot slip
    // in between and leave the reader asleep.
    m_sleeping = true;
    m_wake.wait_until(lock, deadline, waiting);
    m_sleeping = false;
  }
  m_hot = !m_samples.empty();
  // batch was cleared above, so the swap leaves the queue empty and m_bytes goes back to 0. An
  // empty batch, with false returned, means the deadline passed.
  batch.swap(m_samples);
  m_bytes = 0;
  return m_hot;
}

std::uint64_t EchoQueue::drops() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_drops;
}

std::uint64_t EchoQueue::arrivals() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_arrivals;
}

EchoPort::EchoPort(const char* name, const char* dataTypeId, const char* dataTypeShortName,
                   std::shared_ptr<EchoQueue> queue)
    : RTC::InPortBase(name, dataTypeId, dataTypeShortName), m_queue(std::move(queue)) {}

EchoPort::~EchoPort() {
  // Called here because m_queue and the createSink override still exist at this point; in the base
  // destructor both would be gone.
  shutdownPort();
}

std::shared_ptr<RTC::detail::InPortSink> EchoPort::createSink(
    const RTC::detail::SinkSettings& settings) {
  return std::make_shared<EchoSink>(m_queue, settings.littleEndian);
}

}  // namespace tolvan::tools
