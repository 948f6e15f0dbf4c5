// SPDX-License-Identifier: Apache-2.0
// What the benchmarks share: clocks, memory figures, payloads and the printing of rates.
#pragma once

#include <omniORB4/CORBA.h>
#include <rtm/detail/CdrCodec.h>
#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/idl/DataPortSkel.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolvan::bench {

using Clock = std::chrono::steady_clock;

/// Seconds from start to now.
inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The middle of values (the mean of the two middle ones for an even count); 0 when empty.
inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

/// A "Vm...:" line of /proc/self/status in KiB, or -1 when there is none.
inline long procStatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ':';
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  return -1;
}

/// The process's peak resident set in KiB: VmHWM, else getrusage's maximum.
inline long peakRssKiB() {
  const long hwm = procStatusKiB("VmHWM");
  if (hwm >= 0) {
    return hwm;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// The process's resident set now in KiB, or -1 where the system does not tell.
inline long currentRssKiB() {
  return procStatusKiB("VmRSS");
}

/// Processors this process may run on (fewer than the machine has under taskset or cpusets).
inline int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

/// Bytes of a TimedString in CDR besides the text: tm (8), string length (4), terminator (1).
constexpr std::size_t TimedStringOverhead = 13;

/// A sample whose CDR payload is exactly payloadBytes long (at least TimedStringOverhead).
inline RTC::TimedString makeSample(std::size_t payloadBytes) {
  RTC::TimedString sample;
  sample.tm.sec = 1;
  sample.tm.nsec = 2;
  const std::size_t text =
      payloadBytes > TimedStringOverhead ? payloadBytes - TimedStringOverhead : 0;
  sample.data = std::string(text, 'x').c_str();
  return sample;
}

/// makeSample(payloadBytes) in little-endian CDR, as put carries it.
inline OpenRTM::CdrData makePayload(std::size_t payloadBytes) {
  OpenRTM::CdrData data;
  RTC::detail::CdrCodec<RTC::TimedString>::encode(makeSample(payloadBytes), true, data);
  return data;
}

/// Copies of one payload at different offsets within a page, handed out in turn.
///
/// Large copies on some processors run several times slower when the destination sits just
/// above the source modulo 4 KiB; where the decoder's allocation lands decides that, so a
/// single source address could make a figure five times better or worse by chance. Every
/// offset is a multiple of 8, the alignment CDR decoding wants.
class PayloadRing {
public:
  /// Copies of makePayload(payloadBytes), one per offset.
  explicit PayloadRing(std::size_t payloadBytes) {
    const OpenRTM::CdrData payload = makePayload(payloadBytes);
    const std::size_t stride = (payload.length() / Page + 2) * Page;
    m_arena.resize((Offsets * stride + Page) / sizeof(std::uint64_t));
    auto* base = reinterpret_cast<CORBA::Octet*>(m_arena.data());
    base += (Page - reinterpret_cast<std::uintptr_t>(base) % Page) % Page;
    for (std::size_t k = 0; k < Offsets; ++k) {
      CORBA::Octet* copy = base + k * stride + k * OffsetStep;
      std::memcpy(copy, payload.get_buffer(), payload.length());
      // Views on the arena (release false): the sequences never free or copy it.
      m_views.push_back(
          std::make_unique<OpenRTM::CdrData>(payload.length(), payload.length(), copy, false));
    }
  }
  PayloadRing(const PayloadRing&) = delete;
  PayloadRing& operator=(const PayloadRing&) = delete;

  /// The next copy; all of them hold the same octets.
  const OpenRTM::CdrData& next() {
    m_next = (m_next + 1) % Offsets;
    return *m_views[m_next];
  }

private:
  static constexpr std::size_t Page = 4096;
  static constexpr std::size_t Offsets = 4;
  static constexpr std::size_t OffsetStep = 1032;  // spread over the page, a multiple of 8

  std::vector<std::uint64_t> m_arena;
  std::vector<std::unique_ptr<OpenRTM::CdrData>> m_views;
  std::size_t m_next = 0;
};

/// "16 B", "1 KiB", "64 KiB".
inline std::string sizeLabel(std::size_t bytes) {
  char text[32];
  if (bytes >= 1024 && bytes % 1024 == 0) {
    std::snprintf(text, sizeof(text), "%zu KiB", bytes / 1024);
  } else {
    std::snprintf(text, sizeof(text), "%zu B", bytes);
  }
  return text;
}

/// A rate with three significant figures and a k/M suffix ("812 k", "1.23 M").
inline std::string rateLabel(double perSecond) {
  char text[32];
  if (perSecond >= 1e6) {
    std::snprintf(text, sizeof(text), "%.3g M", perSecond / 1e6);
  } else if (perSecond >= 1e3) {
    std::snprintf(text, sizeof(text), "%.3g k", perSecond / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%.3g", perSecond);
  }
  return text;
}

/// KiB as MiB with one decimal.
inline std::string mibLabel(long kib) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

/// A benchmark's main: runs it and reports an exception on standard error (status 1).
inline int runBenchmark(const char* name, int (*run)()) {
  try {
    return run();
  } catch (const CORBA::Exception& e) {
    std::cerr << name << ": CORBA exception " << e._name() << '\n';
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << '\n';
  }
  return 1;
}

}  // namespace tolvan::bench
