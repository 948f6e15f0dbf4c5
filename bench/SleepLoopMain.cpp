// SPDX-License-Identifier: Apache-2.0
// The idle baseline: a thread that sleeps to absolute deadlines at a rate, doing nothing else.
//
// Usage: helper_sleep_loop RATE_HZ; runs until killed.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: helper_sleep_loop RATE_HZ\n";
    return 2;
  }
  const auto period = static_cast<std::int64_t>(1e9 / std::stod(argv[1]));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    std::int64_t ns = next.tv_nsec + period;
    next.tv_sec += static_cast<time_t>(ns / 1000000000);
    next.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
}
