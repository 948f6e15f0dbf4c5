// SPDX-License-Identifier: Apache-2.0
// Tests of the octet copy: every length and placement, the backward copy's included, copies exactly.
#include <rtm/detail/OctetCopy.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Destinations at these distances above the source (modulo 4 KiB) take the backward copy once
// the copy is long enough; the others take memcpy.
const std::size_t distances[] = {0, 1, 16, 63, 64, 1000};
const std::size_t lengths[] = {0, 1, 63, 64, 2048, 2049, 4096, 65524, 65600};

TEST(OctetCopy, CopiesEveryOctetAndNothingElse) {
  constexpr std::size_t Page = 4096;
  for (const std::size_t distance : distances) {
    for (const std::size_t length : lengths) {
      std::vector<unsigned char> source(length + Page);
      for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<unsigned char>(i * 7 + 3);
      }
      std::vector<unsigned char> target(length + 3 * Page, 0xee);
      // Place the destination at the wanted distance above the source, modulo a page.
      const auto src = reinterpret_cast<std::uintptr_t>(source.data());
      const auto base = reinterpret_cast<std::uintptr_t>(target.data()) + Page;
      const std::size_t shift = (src + distance - base) % Page;
      unsigned char* dst = target.data() + Page + shift;
      RTC::detail::copyOctets(dst, source.data(), length);
      for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(dst[i], source[i])
            << "octet " << i << " of " << length << ", distance " << distance;
      }
      EXPECT_EQ(dst[-1], 0xee) << "before the copy, " << length << " / " << distance;
      EXPECT_EQ(dst[length], 0xee) << "after the copy, " << length << " / " << distance;
    }
  }
}

}  // namespace
