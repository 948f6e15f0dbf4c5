// SPDX-License-Identifier: Apache-2.0
// A manager process keeps one allocator arena for all its threads, unless the environment chose.
#include "manager/ProcessStartup.h"

#include "Sanitizers.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tolvan::test {
namespace {

// The arenas the allocator has, as malloc_info counts them.
int arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
    ++count;
  }
  std::free(text);
  return count;
}

// Caps (or not) in a child, where no earlier test made arenas, then has four threads allocate
// while all are alive; exits with the number of arenas.
[[noreturn]] void arenasAfterThreads(const char* environment) {
  if (environment != nullptr) {
    ::setenv("MALLOC_ARENA_MAX", environment, 1);
  }
  RTC::detail::capMallocArenas();
  std::vector<std::thread> threads;
  std::vector<void*> blocks(4);
  std::atomic<std::size_t> allocated{0};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(100);
      ++allocated;
      while (allocated < blocks.size()) {  // alive together: an ended thread's arena is reused
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (void* block : blocks) {
    std::free(block);
  }
  std::_Exit(arenas());
}

TEST(MallocArenas, OneForAllThreadsUnlessTheEnvironmentChose) {
  if (UnderAddressSanitizer || UnderThreadSanitizer) {
    GTEST_SKIP() << "the sanitizer's allocator replaces the one whose arenas are capped";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(arenasAfterThreads(nullptr), ::testing::ExitedWithCode(1), "");
  // Left alone, glibc gives each of the four its own while there are few.
  EXPECT_EXIT(arenasAfterThreads("8"), ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace tolvan::test
