// SPDX-License-Identifier: Apache-2.0
// Whether the tests run in a ThreadSanitizer build, for the few whose subject it cannot judge.
#pragma once

namespace tolvan::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool UnderThreadSanitizer = true;
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif

}  // namespace tolvan::test
