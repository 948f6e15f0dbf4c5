// SPDX-License-Identifier: Apache-2.0
// A pushed payload, decoded as TimedString in both byte orders by the direct decoder, checked
// against omniORB's own stream decoding and against re-encoding.
#include <rtm/detail/CdrCodec.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
using Direct = RTC::detail::CdrCodec<RTC::TimedString>;
using Stream = RTC::detail::CdrStreamCodec<RTC::TimedString>;

void check(const CORBA::Octet* data, CORBA::ULong length, bool littleEndian) {
  RTC::TimedString direct;
  if (!Direct::decode(data, length, littleEndian, direct)) {
    return;
  }
  // What the direct decoder accepts, omniORB's streams must read alike...
  RTC::TimedString viaStream;
  if (!Stream::decode(data, length, littleEndian, viaStream) || direct.tm.sec != viaStream.tm.sec ||
      direct.tm.nsec != viaStream.tm.nsec ||
      std::strcmp(direct.data.in(), viaStream.data.in()) != 0) {
    std::abort();
  }
  // ...and encoding it again must give the octets back: a text holding a NUL, which a CORBA
  // string cannot carry, is refused rather than shortened.
  OpenRTM::CdrData again;
  Direct::encode(direct, littleEndian, again);
  if (again.length() != length || std::memcmp(again.get_buffer(), data, length) != 0) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The codec needs the ORB's code sets; no endpoint is opened.
  int argc = 0;
  static CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Aligned as the ORB's buffers are; the octets themselves are the input.
  const std::vector<CORBA::Octet> payload(data, data + size);
  const auto length = static_cast<CORBA::ULong>(payload.size());
  check(payload.data(), length, true);
  check(payload.data(), length, false);
  return 0;
}
