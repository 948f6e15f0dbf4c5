// SPDX-License-Identifier: Apache-2.0
// The receiving end of one input connection: decodes pushed octets into its own ring buffer.
#pragma once

#include <rtm/detail/ArrivalHook.h>
#include <rtm/detail/CdrCodec.h>
#include <rtm/detail/ConnectionStats.h>
#include <rtm/detail/RingBuffer.h>
#include <rtm/detail/SampleTransfer.h>
#include <rtm/idl/DataPortSkel.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace RTC {
namespace detail {

/// What the buffers of one port share: the order in which the port accepted their samples, the
/// bytes they may hold together, and whom to tell of a stored sample.
struct PortBufferLedger {
  explicit PortBufferLedger(std::size_t budgetBytes) : budget(budgetBytes) {}

  /// A buffer stored a sample (ORB thread).
  void sampleStored() noexcept {
    if (ArrivalHook* hook = arrivalHook.load(std::memory_order_acquire)) {
      hook->notify();
    }
  }
  /// Tells hook of every sample stored from now on; the first hook stays. Any thread.
  void setArrivalHook(std::shared_ptr<ArrivalHook> hook) {
    std::lock_guard<std::mutex> lock(arrivalHookMutex);
    if (!arrivalHookOwner && hook) {
      arrivalHookOwner = std::move(hook);
      arrivalHook.store(arrivalHookOwner.get(), std::memory_order_release);
    }
  }

  // Apart: every push takes a stamp, while the budget changes only once in many samples. The
  // hook is read by every push too, beside the stamp.
  alignas(64) std::atomic<std::uint64_t> arrivals{0};
  std::atomic<ArrivalHook*> arrivalHook{nullptr};  // arrivalHookOwner's, once set
  alignas(64) BufferBudget budget;
  // Guards arrivalHookOwner, which keeps the hook alive while a buffer may call it.
  std::mutex arrivalHookMutex;
  std::shared_ptr<ArrivalHook> arrivalHookOwner;
};

/// How one connection's buffer and decoder are set up, read from its connector profile.
struct SinkSettings {
  std::size_t bufferLength = 8;
  FullPolicy fullPolicy = FullPolicy::Refuse;
  std::chrono::nanoseconds writeTimeout{0};  ///< Block policy only; zero waits without bound
  bool littleEndian = true;
  std::shared_ptr<PortBufferLedger> share;  ///< null: a buffer of its own, with no budget
  std::shared_ptr<ConnectionStats> stats;  ///< what the connection received; null: not counted
};

/// One input connection's buffer, independent of the sample type.
///
/// Shared (std::shared_ptr) by the connector, the push endpoint while a put runs, and the
/// reader that last looked at it, so whichever lets go last frees it. The buffers of one port
/// share a PortBufferLedger, which each of them keeps alive.
class InPortSink {
public:
  virtual ~InPortSink() = default;
  InPortSink() = default;
  InPortSink(const InPortSink&) = delete;
  InPortSink& operator=(const InPortSink&) = delete;

  /// Decodes one sample and stores it (ORB thread). PORT_ERROR for a payload that is not exactly
  /// one sample or after close(); BUFFER_FULL / BUFFER_TIMEOUT when the policy or the port's
  /// byte budget refuses.
  virtual OpenRTM::PortStatus put(const OpenRTM::CdrData& data) noexcept = 0;
  /// True when no sample waits.
  virtual bool empty() const = 0;
  /// Number of samples waiting.
  virtual std::size_t size() const = 0;
  /// The port's arrival stamp of the sample the next read takes; NoArrival when none waits.
  virtual std::uint64_t oldestArrival() const = 0;
  /// Slots the buffer has allocated (they grow with the samples).
  virtual std::size_t allocatedSlots() const = 0;
  /// Refuses later puts and wakes blocked writers and readers; stored samples stay readable.
  virtual void close() = 0;

  /// Number of puts that reached the buffer so far, stored or not; any thread.
  virtual std::uint64_t puts() const = 0;
};

/// The sink for samples of T.
template <class T>
class TypedInPortSink final : public InPortSink {
public:
  explicit TypedInPortSink(const SinkSettings& settings)
      : m_stats(settings.stats),
        m_share(settings.share),
        m_buffer(settings.bufferLength, settings.fullPolicy, settings.writeTimeout,
                 m_share ? &m_share->arrivals : nullptr, m_share ? &m_share->budget : nullptr),
        m_littleEndian(settings.littleEndian) {}

  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) noexcept override {
    try {
      // Decoded outside the buffer's lock; the lock is taken only to move the sample in.
      T sample;
      if (!CdrCodec<T>::decode(data.get_buffer(), data.length(), m_littleEndian, sample)) {
        count(Refusal::Malformed);
        return OpenRTM::PORT_ERROR;
      }
      // What the sample costs the port's budget: its octets and its slot.
      switch (m_buffer.push(sample, data.length() + sizeof(T))) {
        case PushResult::Ok:
          if (m_stats) {
            m_stats->accepted();
          }
          if (m_share) {
            m_share->sampleStored();
          }
          return OpenRTM::PORT_OK;
        case PushResult::Full: count(Refusal::Full); return OpenRTM::BUFFER_FULL;
        case PushResult::Timeout: count(Refusal::Timeout); return OpenRTM::BUFFER_TIMEOUT;
        case PushResult::Closed: break;
      }
      count(Refusal::Closed);
      return OpenRTM::PORT_ERROR;
    } catch (...) {
      return OpenRTM::PORT_ERROR;  // allocation failure: the sample was not stored
    }
  }

  bool empty() const override { return m_buffer.empty(); }
  std::uint64_t oldestArrival() const override { return m_buffer.oldestArrival(); }
  std::size_t allocatedSlots() const override { return m_buffer.allocatedSlots(); }
  std::uint64_t puts() const override { return m_buffer.pushes(); }
  void close() override { m_buffer.close(); }

  /// Moves the oldest sample into out; false when none waits (reader thread).
  bool pop(T& out) { return counted(m_buffer.pop(out)); }
  /// Like pop, waiting up to timeout (zero: until a sample arrives or close()).
  bool popWait(T& out, std::chrono::nanoseconds timeout) {
    return counted(m_buffer.popWait(out, timeout));
  }
  std::size_t size() const override { return m_buffer.size(); }

private:
  void count(Refusal why) noexcept {
    if (m_stats) {
      m_stats->refused(why);
    }
  }
  bool counted(bool taken) noexcept {
    if (taken && m_stats) {
      m_stats->read();
    }
    return taken;
  }

  const std::shared_ptr<ConnectionStats> m_stats;
  const std::shared_ptr<PortBufferLedger> m_share;  // before m_buffer, which points into it
  RingBuffer<T, SampleTransfer<T>> m_buffer;
  const bool m_littleEndian;
};

}  // namespace detail
}  // namespace RTC
