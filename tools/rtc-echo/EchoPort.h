// SPDX-License-Identifier: Apache-2.0
// rtc-echo's input port: takes each put at once into a bounded queue of its own, undecoded.
#pragma once

#include <SampleJson.h>

#include <rtm/InPortBase.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvan::tools {

/// One sample as it arrived: its CDR octets, in which byte order, and when.
struct ArrivedSample {
  std::vector<CORBA::Octet> octets;
  bool littleEndian = true;
  SampleTime arrival;                                ///< wall clock
  std::chrono::steady_clock::time_point arrivedAt;  ///< for intervals
};

/// The samples between the port (ORB threads) and the printing loop.
///
/// Holds at most maxSamples samples and maxBytes octets; a sample that finds it full makes
/// room by dropping the oldest waiting ones, which are counted, so that a reader that falls
/// behind (a paused terminal, `| less`) never holds the sender up.
class EchoQueue {
public:
  EchoQueue(std::size_t maxSamples, std::size_t maxBytes);

  /// Stores a copy of data; never waits. Any thread.
  void push(const OpenRTM::CdrData& data, bool littleEndian) noexcept;
  /// Moves every waiting sample, oldest first, into batch (whose earlier samples' buffers are
  /// reused for later pushes); when none waits, waits until deadline at most. False when none
  /// came.
  ///
  /// While samples keep coming, a wait is a look again after PollInterval, which no push
  /// interrupts: a put then never pays for waking the reader. Only a reader that found nothing
  /// for that long is woken by the next push.
  bool take(std::deque<ArrivedSample>& batch, std::chrono::steady_clock::time_point deadline);

  static constexpr std::chrono::milliseconds PollInterval{1};
  /// Samples dropped so far.
  std::uint64_t drops() const;
  /// Puts that arrived so far, dropped or not.
  std::uint64_t arrivals() const;

private:
  const std::size_t m_maxSamples;
  const std::size_t m_maxBytes;
  // Guards every member below: ORB threads push, the printing loop pops.
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<ArrivedSample> m_samples;
  std::vector<std::vector<CORBA::Octet>> m_spare;  // buffers given back, for the next pushes
  std::size_t m_bytes = 0;
  std::uint64_t m_drops = 0;
  std::uint64_t m_arrivals = 0;
  bool m_sleeping = false;  // the reader waits to be woken, rather than looking again soon
  bool m_hot = false;       // the reader's last take found samples
};

/// An input port of any data type (by repository ID and short name) whose connections all put
/// into one EchoQueue, answering PORT_OK at once.
class EchoPort : public RTC::InPortBase {
public:
  EchoPort(const char* name, const char* dataTypeId, const char* dataTypeShortName,
           std::shared_ptr<EchoQueue> queue);
  ~EchoPort() override;

protected:
  std::shared_ptr<RTC::detail::InPortSink> createSink(
      const RTC::detail::SinkSettings& settings) override;

private:
  const std::shared_ptr<EchoQueue> m_queue;
};

}  // namespace tolvan::tools
