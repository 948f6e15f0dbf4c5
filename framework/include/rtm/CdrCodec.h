// SPDX-License-Identifier: Apache-2.0
// One data-port sample to and from the octets that travel in InPortCdr::put.
#pragma once

#include <rtm/idl/DataPortSkel.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace RTC {
namespace detail {

/// CDR encoding of exactly one sample of T, with no encapsulation octet: the byte order is
/// agreed per connector, not carried in the data, and the first octet is aligned as offset 0.
///
/// T is any IDL-generated type with omniORB's cdrStream operators. The ORB must have been
/// initialised (omniORB's string marshalling needs its code sets).
template <class T>
struct CdrCodec {
  /// Decodes data into out; false unless the octets hold exactly one valid sample. out may be
  /// partly overwritten on failure.
  static bool decode(const CORBA::Octet* data, CORBA::ULong length, bool littleEndian, T& out) {
    if (data == nullptr || length == 0) {
      return false;
    }
    // omniORB aligns against absolute addresses, so an odd start would shift every field.
    // Buffers from the ORB are always aligned; copy only for the rare caller whose are not.
    std::vector<std::uint64_t> aligned;
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(std::uint64_t) != 0) {
      aligned.resize((length + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
      std::memcpy(aligned.data(), data, length);
      data = reinterpret_cast<const CORBA::Octet*>(aligned.data());
    }
    try {
      // Read-only stream over the caller's octets: no copy.
      cdrMemoryStream stream(const_cast<CORBA::Octet*>(data), length);
      stream.setByteSwapFlag(littleEndian);
      out <<= stream;
      // One sample, nothing after it: trailing octets mean the peer sent another type.
      return !stream.checkInputOverrun(1, 1);
    } catch (const CORBA::SystemException&) {
      return false;  // MARSHAL: truncated, bad string length, missing terminator
    }
  }

  /// Encodes value into out (replacing its contents) in the given byte order.
  static void encode(const T& value, bool littleEndian, OpenRTM::CdrData& out) {
    cdrMemoryStream stream;
    stream.setByteSwapFlag(littleEndian);
    value >>= stream;
    const CORBA::ULong size = stream.bufSize();
    out.length(size);
    if (size != 0) {
      std::memcpy(out.get_buffer(), stream.bufPtr(), size);
    }
  }
};

}  // namespace detail
}  // namespace RTC
