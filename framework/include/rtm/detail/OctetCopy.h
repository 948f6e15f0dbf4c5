// SPDX-License-Identifier: Apache-2.0
// Copying a sample's octets without the slow case of some processors' block-copy instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RTC {
namespace detail {

/// Copies n octets from src to dst, which do not overlap, as std::memcpy does.
///
/// memcpy's block-move instruction runs ten to twenty times slower on some processors when dst
/// lies just above src modulo 4 KiB (a 64 KiB text took 25-40 us instead of 1.5-3 us). Two
/// buffers allocated one after the other land exactly so, such as the ORB's buffer of a request
/// and the text decoded from it; those copies run backwards in blocks, which stays fast.
inline void copyOctets(void* dst, const void* src, std::size_t n) {
  constexpr std::size_t Block = 64;
  constexpr std::size_t Page = 4096;
  constexpr std::size_t SmallCopy = 2048;  // below this memcpy does not use the block move
  const std::uintptr_t distance =
      (reinterpret_cast<std::uintptr_t>(dst) - reinterpret_cast<std::uintptr_t>(src)) % Page;
  if (n <= SmallCopy || distance == 0 || distance >= Block) {
    std::memcpy(dst, src, n);
    return;
  }
  auto* to = static_cast<unsigned char*>(dst);
  const auto* from = static_cast<const unsigned char*>(src);
  std::size_t done = n - n % Block;
  std::memcpy(to + done, from + done, n - done);
  while (done != 0) {
    done -= Block;
    unsigned char block[Block];  // fixed size: the compiler copies it in registers
    std::memcpy(block, from + done, Block);
    std::memcpy(to + done, block, Block);
  }
}

}  // namespace detail
}  // namespace RTC
