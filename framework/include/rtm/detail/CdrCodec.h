// SPDX-License-Identifier: Apache-2.0
// One data-port sample to and from the octets that travel in InPortCdr::put.
#pragma once

#include <rtm/detail/OctetCopy.h>
#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/idl/DataPortSkel.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// True when omniORB's memory streams carry string octets unchanged both ways (the native and
/// the transmission code set of chars agree), so that a codec may copy them itself. Asked once;
/// the ORB must have been initialised.
inline bool stringOctetsPassThrough() {
  static const bool passThrough = [] {
    try {
      std::string text;
      for (int c = 1; c < 256; ++c) {
        text.push_back(static_cast<char>(c));
      }
      cdrMemoryStream out;
      out.marshalString(text.c_str());
      const auto* octets = static_cast<const char*>(out.bufPtr());
      if (out.bufSize() != 4 + text.size() + 1 ||
          std::memcmp(octets + 4, text.c_str(), text.size() + 1) != 0) {
        return false;
      }
      cdrMemoryStream in(out.bufPtr(), out.bufSize());
      const CORBA::String_var back = in.unmarshalString();
      return text == back.in();
    } catch (...) {
      return false;  // e.g. a code set that refuses some of the octets
    }
  }();
  return passThrough;
}

/// A CDR unsigned long in the given byte order at p (any alignment).
inline CORBA::ULong loadULong(const CORBA::Octet* p, bool littleEndian) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return littleEndian ? value : __builtin_bswap32(value);
#else
  return littleEndian ? __builtin_bswap32(value) : value;
#endif
}

/// Stores value at p (any alignment) as a CDR unsigned long in the given byte order.
inline void storeULong(CORBA::Octet* p, CORBA::ULong value, bool littleEndian) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const std::uint32_t ordered = littleEndian ? value : __builtin_bswap32(value);
#else
  const std::uint32_t ordered = littleEndian ? __builtin_bswap32(value) : value;
#endif
  std::memcpy(p, &ordered, sizeof ordered);
}

/// Makes out size octets long, reusing its buffer when that is large enough. Unlike
/// CdrData::length, a bigger buffer does not receive a copy of the old octets.
inline void resizeDiscarding(OpenRTM::CdrData& out, CORBA::ULong size) {
  if (size > out.maximum()) {
    out.replace(size, size, OpenRTM::CdrData::allocbuf(size), true);
  } else {
    out.length(size);
  }
}

/// CdrCodec's encoding through omniORB's cdrStream operators, for any IDL-generated T.
template <class T>
struct CdrStreamCodec {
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
    // Sized once: no growing copies. Cleared, since the stream skips padding without writing
    // it: what goes to a peer is zeros, not what the heap held before.
    cdrMemoryStream stream(encodedSize(value), true);
    stream.setByteSwapFlag(littleEndian);
    value >>= stream;
    const CORBA::ULong size = stream.bufSize();
    resizeDiscarding(out, size);
    if (size != 0) {
      std::memcpy(out.get_buffer(), stream.bufPtr(), size);
    }
  }

private:
  static CORBA::ULong encodedSize(const T& value) {
    const cdrMemoryStream codeSets;  // the code sets a memory stream converts with
    cdrCountingStream counter(codeSets.TCS_C(), codeSets.TCS_W());
    value >>= counter;
    return static_cast<CORBA::ULong>(counter.total());
  }
};

/// CDR encoding of exactly one sample of T, with no encapsulation octet: the byte order is
/// agreed per connector, not carried in the data, and the first octet is aligned as offset 0.
///
/// T is any IDL-generated type with omniORB's cdrStream operators. The ORB must have been
/// initialised (omniORB's string marshalling needs its code sets).
template <class T>
struct CdrCodec : CdrStreamCodec<T> {};

/// TimedString, the type on the data path: read and written directly, one allocation and one
/// copy of the text each way, with the same octets and the same refusals as omniORB's streams.
/// Falls back to them when the ORB converts string octets (see stringOctetsPassThrough).
template <>
struct CdrCodec<TimedString> {
  /// tm.sec, tm.nsec and the text's length in front of the text.
  static constexpr CORBA::ULong HeaderSize = 12;
  /// The longest text (with its terminator) that fits in one payload.
  static constexpr std::size_t MaxTextSize = 0xffffffffu - HeaderSize;

  /// Decodes data into out; false unless the octets hold exactly one valid sample, whose text
  /// has no NUL before its terminator. out may be partly overwritten on failure.
  static bool decode(const CORBA::Octet* data, CORBA::ULong length, bool littleEndian,
                     TimedString& out) {
    if (data == nullptr || length < HeaderSize) {
      return false;
    }
    // The length counts the terminator; the text must end the payload exactly.
    const CORBA::ULong textSize = loadULong(data + 8, littleEndian);
    if (textSize == 0 || textSize != length - HeaderSize || data[length - 1] != 0) {
      return false;
    }
    // A string cannot hold a NUL: accepting one would print a shortened text as if whole.
    if (std::memchr(data + HeaderSize, 0, textSize - 1) != nullptr) {
      return false;
    }
    if (!stringOctetsPassThrough()) {
      return CdrStreamCodec<TimedString>::decode(data, length, littleEndian, out);
    }
    char* text = CORBA::string_alloc(textSize - 1);
    if (text == nullptr) {
      return false;
    }
    copyOctets(text, data + HeaderSize, textSize);
    out.tm.sec = loadULong(data, littleEndian);
    out.tm.nsec = loadULong(data + 4, littleEndian);
    out.data = text;  // takes it over
    return true;
  }

  /// Encodes value into out (replacing its contents) in the given byte order.
  static void encode(const TimedString& value, bool littleEndian, OpenRTM::CdrData& out) {
    const char* text = value.data.in();
    const std::size_t textSize = text != nullptr ? std::strlen(text) + 1 : 0;
    if (!stringOctetsPassThrough() || text == nullptr || textSize > MaxTextSize) {
      // A null or oversized text meets omniORB's own checks, as it always did.
      CdrStreamCodec<TimedString>::encode(value, littleEndian, out);
      return;
    }
    resizeDiscarding(out, static_cast<CORBA::ULong>(HeaderSize + textSize));
    CORBA::Octet* octets = out.get_buffer();
    storeULong(octets, value.tm.sec, littleEndian);
    storeULong(octets + 4, value.tm.nsec, littleEndian);
    storeULong(octets + 8, static_cast<CORBA::ULong>(textSize), littleEndian);
    copyOctets(octets + HeaderSize, text, textSize);
  }
};

}  // namespace detail
}  // namespace RTC
