// SPDX-License-Identifier: Apache-2.0
// The texts the end-to-end benchmarks send, how they are paced, and how the lines are checked.
#pragma once

#include "BenchProcess.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace tolvan::bench {

/// What each sample's text holds.
enum class TextKind {
  Sequence,  ///< its index, zero-padded to 10 digits, filled with 'x' to the size
  Counting,  ///< its index + 1 in decimal, as `seq` prints it
  Stamp,     ///< the monotonic time it was sent, in nanoseconds (for latencies)
};

inline const char* textKindName(TextKind kind) {
  switch (kind) {
    case TextKind::Sequence: return "sequence";
    case TextKind::Counting: return "counting";
    case TextKind::Stamp: return "stamp";
  }
  return "?";
}

inline TextKind parseTextKind(const std::string& name) {
  if (name == "counting") {
    return TextKind::Counting;
  }
  return name == "stamp" ? TextKind::Stamp : TextKind::Sequence;
}

/// The text of sample index for a Sequence or Counting run, into text (reusing its storage).
inline void expectedText(TextKind kind, std::size_t index, std::size_t size, std::string& text) {
  char digits[32];
  if (kind == TextKind::Counting) {
    const int n = std::snprintf(digits, sizeof digits, "%zu", index + 1);
    text.assign(digits, static_cast<std::size_t>(n));
    return;
  }
  const int n = std::snprintf(digits, sizeof digits, "%010zu", index);
  text.assign(digits, static_cast<std::size_t>(n));
  if (text.size() < size) {
    text.append(size - text.size(), 'x');
  }
}

/// How a sender paces its samples: paceHz a second (0: as fast as accepted), each at least
/// minGapNs after the one before; steady sends each at the same point of its slot, as a
/// periodic component writes.
struct Pace {
  double hz = 0;
  std::int64_t minGapNs = 0;
  bool steady = false;
};

/// A pace as the helpers take it: "HZ", "HZ/GAP_US" for samples at least GAP_US apart, or
/// "HZ@" for samples at one steady point of their slots.
inline Pace parsePace(const std::string& text) {
  Pace pace;
  pace.hz = std::stod(text);
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    pace.minGapNs = static_cast<std::int64_t>(std::stod(text.substr(slash + 1)) * 1000);
  }
  pace.steady = text.find('@') != std::string::npos;
  return pace;
}

/// Sends count samples through send(text); pace.hz > 0 sends one in each 1/pace.hz slot, at a
/// random point inside it (a fixed phase would lock to the receiver's period) that keeps it
/// pace.minGapNs after the point of the slot before; a steady pace draws that point once per
/// run, so every sample of a run comes at the same phase. Stamp texts are made just before their
/// send. The handshake on standard input and output lets the caller start the clock: "ready",
/// then wait for a line, "start <ns>", the sends, "end <ns>".
inline int sendLoop(std::size_t count, std::size_t size, TextKind kind, Pace pace,
                    const std::function<bool(const std::string&)>& send) {
  std::printf("ready\n");
  std::fflush(stdout);
  char go[16];
  if (std::fgets(go, sizeof go, stdin) == nullptr) {
    return 1;
  }
  const std::int64_t start = monotonicNs();
  std::printf("start %lld\n", static_cast<long long>(start));
  std::fflush(stdout);
  std::mt19937_64 random(12345);
  const std::int64_t slot = pace.hz > 0 ? static_cast<std::int64_t>(1e9 / pace.hz) : 0;
  // Offsets within [0, slot - gap) keep any two samples gap apart.
  const std::int64_t spread = std::max<std::int64_t>(slot - pace.minGapNs, 1);
  std::uniform_int_distribution<std::int64_t> offset(0, spread - 1);
  // A steady run's phase differs from run to run: the clock's nanoseconds at the start pick it.
  std::mt19937_64 phases(static_cast<std::uint64_t>(start));
  const std::int64_t phase = offset(phases);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (slot > 0) {
      const std::int64_t at = start + static_cast<std::int64_t>(i) * slot +
                              (pace.steady ? phase : offset(random));
      const timespec until{static_cast<time_t>(at / 1000000000),
                           static_cast<long>(at % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
    }
    if (kind == TextKind::Stamp) {
      char stamp[32];
      const int n =
          std::snprintf(stamp, sizeof stamp, "%019lld", static_cast<long long>(monotonicNs()));
      text.assign(stamp, static_cast<std::size_t>(n));
    } else {
      expectedText(kind, i, size, text);
    }
    if (!send(text)) {
      std::fprintf(stderr, "sample %zu was not delivered\n", i);
      return 1;
    }
  }
  std::printf("end %lld\n", static_cast<long long>(monotonicNs()));
  std::fflush(stdout);
  return 0;
}

}  // namespace tolvan::bench
