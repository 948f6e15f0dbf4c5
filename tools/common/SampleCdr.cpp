// SPDX-License-Identifier: Apache-2.0
#include "SampleCdr.h"

#include <omniORB4/cdrStream.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tolvan::tools {
namespace {

// "U+DFFF", as code points are written.
std::string codePointText(std::uint64_t codePoint) {
  // Pads to four digits and grows as needed: 0x41 gives "U+0041", 0x1f600 gives "U+1F600".
  // writeWChar passes numbers it has just refused, so a full 64-bit value must fit: "U+", sixteen
  // digits and the NUL take 19 of the 24.
  char text[24];
  std::snprintf(text, sizeof text, "U+%04llX", static_cast<unsigned long long>(codePoint));
  return text;
}


constexpr char kEndedEarly[] = "the octets end before the value does";

// Walks the shape and the stream side by side, one read() per value, while the stream handles
// alignment and byte order of the multi-octet numbers. Each enclosing struct, sequence or array
// catches a SampleError on its way out and rethrows it with its own member name or index, so the
// innermost level gives the cause and the outer ones the place.
class Reader {
public:
  // The stream must stand at the first octet of the value; m_end is fixed from there, and
  // remaining() counts down to it.
  Reader(cdrMemoryStream& stream, std::size_t length)
      : m_stream(stream), m_end(stream.currentInputPtr() + length) {}

  std::size_t remaining() const { return m_end - m_stream.currentInputPtr(); }

  // Members and elements come back through here, not through readUnchecked, so an overrun deep
  // inside becomes a SampleError at that depth and still collects its path. A CORBA::MARSHAL would
  // pass by the catch clauses for SampleError further down.
  SampleValue read(const SampleShape& shape) {
    try {
      return readUnchecked(shape);
    } catch (const CORBA::MARSHAL&) {
      throw SampleError(kEndedEarly);  // the stream's own overrun check
    }
  }

private:
  SampleValue readUnchecked(const SampleShape& shape) {
    SampleValue value;
    // Each kind fills one slot of value: signed integers signedNumber, reals real, strings text or
    // wide, composites items, the rest number. Writer::write and the JSON conversions choose the
    // slot the same way, so a new kind has to agree in all of them.
    switch (shape.kind) {
      case SampleKind::Boolean: {
        const CORBA::Octet octet = m_stream.unmarshalOctet();
        if (octet > 1) {
          throw SampleError("boolean octet " + std::to_string(octet) + " is neither 0 nor 1");
        }
        value.number = octet;
        break;
      }
      case SampleKind::Octet:
      case SampleKind::Char:
        value.number = m_stream.unmarshalOctet();
        break;
      case SampleKind::WChar:
        value.number = readWChar();
        break;
      case SampleKind::Short: { CORBA::Short v; v <<= m_stream; value.signedNumber = v; break; }
      case SampleKind::UShort: { CORBA::UShort v; v <<= m_stream; value.number = v; break; }
      case SampleKind::Long: { CORBA::Long v; v <<= m_stream; value.signedNumber = v; break; }
      case SampleKind::ULong: { CORBA::ULong v; v <<= m_stream; value.number = v; break; }
      case SampleKind::LongLong: {
        CORBA::LongLong v; v <<= m_stream; value.signedNumber = v; break;
      }
      case SampleKind::ULongLong: {
        CORBA::ULongLong v; v <<= m_stream; value.number = v; break;
      }
      case SampleKind::Float: { CORBA::Float v; v <<= m_stream; value.real = v; break; }
      case SampleKind::Double: { CORBA::Double v; v <<= m_stream; value.real = v; break; }
      case SampleKind::String:
        value.text = readString(shape.bound);
        break;
      case SampleKind::WString:
        value.wide = readWString(shape.bound);
        break;
      case SampleKind::Enum: {
        CORBA::ULong ordinal;
        ordinal <<= m_stream;
        // Ordinals count from 0: with three names, 0 to 2 pass and 3 is refused.
        if (ordinal >= shape.names.size()) {
          throw SampleError("enum ordinal " + std::to_string(ordinal) + " is out of range");
        }
        value.number = ordinal;
        break;
      }
      case SampleKind::Sequence: {
        CORBA::ULong count;
        count <<= m_stream;
        // A bound of 0 stands for a sequence without one.
        if (shape.bound != 0 && count > shape.bound) {
          throw SampleError("sequence of " + std::to_string(count) + " elements exceeds its bound " +
                            std::to_string(shape.bound));
        }
        readElements(shape.element(), count, value);
        break;
      }
      case SampleKind::Array:
        // An array carries no count in its octets: its bound is its length and is passed on as if
        // it had been read.
        readElements(shape.element(), shape.bound, value);
        break;
      case SampleKind::Struct:
        // Items are positional: item i belongs to members[i] and names[i], and the writing code
        // relies on that.
        value.items.reserve(shape.members.size());
        for (std::size_t i = 0; i < shape.members.size(); ++i) {
          try {
            value.items.push_back(read(shape.members[i]));
          } catch (const SampleError& error) {
            throw error.at(shape.names[i]);
          }
        }
        break;
    }
    return value;
  }

  // Refuses a count that the octets left cannot hold before anything is reserved for it.
  void checkFits(std::uint64_t count, std::size_t octetsEach, const char* what) const {
    // The 64-bit count makes the product 64 bits wide too: 0x40000000 elements of 4 octets are
    // 0x100000000 octets, which 32 bits would wrap to 0 and let pass.
    if (count * octetsEach > remaining()) {
      throw SampleError(std::string(what) + " of " + std::to_string(count) +
                        " announced, longer than the " + std::to_string(remaining()) +
                        " octets left");
    }
  }

  void readElements(const SampleShape& element, CORBA::ULong count, SampleValue& value) {
    // An element whose minimum is 0 is counted as one octet, so the count cannot exceed the octets
    // left: with 12 left, 13 elements are refused whatever their type.
    checkFits(count, element.minimumOctets == 0 ? 1 : element.minimumOctets, "sequence");
    value.items.reserve(count);
    for (CORBA::ULong i = 0; i < count; ++i) {
      try {
        value.items.push_back(read(element));
      } catch (const SampleError& error) {
        throw error.at("[" + std::to_string(i) + "]");
      }
    }
  }

  std::string readString(CORBA::ULong bound) {
    CORBA::ULong size;  // counts the terminator
    size <<= m_stream;
    if (size == 0) {
      throw SampleError("string of length 0 (without its terminator)");
    }
    // Has to come before the string of that size is made. For "ab" the size is 3 and the octets
    // are 61 62 00; dropping the terminator leaves two characters. Size 1 is the empty string.
    checkFits(size, 1, "string");
    std::string text(size, '\0');
    m_stream.get_octet_array(reinterpret_cast<CORBA::Octet*>(text.data()), static_cast<int>(size));
    if (text.back() != '\0') {
      throw SampleError("string does not end with its terminator");
    }
    text.pop_back();
    if (text.find('\0') != std::string::npos) {
      throw SampleError("string holds a NUL at byte " + std::to_string(text.find('\0') + 1));
    }
    // The terminator is gone by now and does not count: an announced size of 5 meets a bound of 4.
    if (bound != 0 && text.size() > bound) {
      throw SampleError("string longer than its bound " + std::to_string(bound));
    }
    return text;
  }

  // UTF-16 code units of octets: a byte-order mark first chooses the order, else big-endian.
  static std::u16string unitsOf(const std::vector<CORBA::Octet>& octets) {
    std::size_t start = 0;
    bool little = false;
    // A leading mark is dropped from the result: FF FE 41 00 gives the single unit 0x0041, as do
    // FE FF 00 41 and plain 00 41. Later marks stay as ordinary units.
    if (octets.size() >= 2) {
      if (octets[0] == 0xfe && octets[1] == 0xff) {
        start = 2;
      } else if (octets[0] == 0xff && octets[1] == 0xfe) {
        start = 2;
        little = true;
      }
    }
    std::u16string units;
    units.reserve((octets.size() - start) / 2);
    // An odd last octet is left out here; both callers test for odd sizes themselves.
    for (std::size_t i = start; i + 1 < octets.size(); i += 2) {
      units.push_back(little ? static_cast<char16_t>(octets[i] | (octets[i + 1] << 8))
                             : static_cast<char16_t>((octets[i] << 8) | octets[i + 1]));
    }
    return units;
  }

  std::vector<CORBA::Octet> readOctets(std::size_t count, const char* what) {
    checkFits(count, 1, what);
    std::vector<CORBA::Octet> octets(count);
    if (count != 0) {
      m_stream.get_octet_array(octets.data(), static_cast<int>(count));
    }
    return octets;
  }

  // One octet of length, then that many octets of UTF-16. A mark counts in the length but not in
  // units, so 2, 4 and 6 are the lengths that can pass: one unit or a pair, with or without a
  // mark. A mark alone leaves units empty and is refused.
  std::uint64_t readWChar() {
    const CORBA::Octet size = m_stream.unmarshalOctet();
    const std::u16string units = unitsOf(readOctets(size, "wide character"));
    if (size % 2 != 0 || units.empty() || units.size() > 2) {
      throw SampleError("wide character of " + std::to_string(size) +
                        " octets is not one UTF-16 character");
    }
    if (units.size() == 2) {
      if (units[0] < 0xd800 || units[0] > 0xdbff || units[1] < 0xdc00 || units[1] > 0xdfff) {
        throw SampleError("wide character of two UTF-16 units is not a surrogate pair");
      }
      // Each half carries ten bits: D8 3D DE 00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      return 0x10000 + ((units[0] - 0xd800u) << 10) + (units[1] - 0xdc00u);
    }
    if (units[0] >= 0xd800 && units[0] <= 0xdfff) {
      // Half of a surrogate pair is no character: it could be neither shown nor sent again.
      throw SampleError("wide character of one UTF-16 unit " + codePointText(units[0]) +
                        " is half a surrogate pair");
    }
    return units[0];
  }

  std::u16string readWString(CORBA::ULong bound) {
    CORBA::ULong size;  // in octets, no terminator
    size <<= m_stream;
    if (size % 2 != 0) {
      throw SampleError("wide string of " + std::to_string(size) + " octets (an odd number)");
    }
    std::u16string units = unitsOf(readOctets(size, "wide string"));
    // The bound is held against code units: a surrogate pair uses two of them, a leading mark
    // none.
    if (bound != 0 && units.size() > bound) {
      throw SampleError("wide string longer than its bound " + std::to_string(bound));
    }
    return units;
  }

  cdrMemoryStream& m_stream;
  // Input position just past the value; decodeSample refuses lengths beyond 32 bits before a
  // Reader is made.
  CORBA::ULong m_end;
};

// Units that a reader takes for a byte-order mark when they come first.
bool isMarkUnit(std::uint32_t unit) {
  // 0xfffe is 0xfeff with its octets swapped: written big-endian as FF FE, it is what unitsOf
  // takes for a little-endian mark.
  return unit == 0xfeff || unit == 0xfffe;
}

// Counterpart of Reader: appends to the stream, sends nested values through write() again and adds
// the path to a SampleError in the same way. After an error the stream still holds the octets
// written so far, which are no complete sample.
class Writer {
public:
  explicit Writer(cdrMemoryStream& stream) : m_stream(stream) {}

  void write(const SampleShape& shape, const SampleValue& value) {
    // Padding goes in front of a value, not behind the one before it. A sequence of doubles at
    // offset 0 ends after its 4-octet count when empty; otherwise the first element's own write()
    // adds four zeros to reach offset 8.
    padFor(shape.kind);
    switch (shape.kind) {
      case SampleKind::Boolean:
        m_stream.marshalOctet(value.number != 0 ? 1 : 0);
        break;
      case SampleKind::Octet:
      case SampleKind::Char:
        m_stream.marshalOctet(static_cast<CORBA::Octet>(value.number));
        break;
      case SampleKind::WChar:
        writeWChar(value.number);
        break;
      case SampleKind::Short: static_cast<CORBA::Short>(value.signedNumber) >>= m_stream; break;
      case SampleKind::UShort: static_cast<CORBA::UShort>(value.number) >>= m_stream; break;
      case SampleKind::Long: static_cast<CORBA::Long>(value.signedNumber) >>= m_stream; break;
      case SampleKind::ULong: static_cast<CORBA::ULong>(value.number) >>= m_stream; break;
      case SampleKind::LongLong:
        static_cast<CORBA::LongLong>(value.signedNumber) >>= m_stream;
        break;
      case SampleKind::ULongLong:
        static_cast<CORBA::ULongLong>(value.number) >>= m_stream;
        break;
      case SampleKind::Float: static_cast<CORBA::Float>(value.real) >>= m_stream; break;
      case SampleKind::Double: static_cast<CORBA::Double>(value.real) >>= m_stream; break;
      case SampleKind::String: {
        if (value.text.find('\0') != std::string::npos) {
          throw SampleError("a string cannot hold a NUL (byte " +
                            std::to_string(value.text.find('\0') + 1) + ")");
        }
        // The length includes the NUL that c_str() supplies: "ab" is announced as 3.
        static_cast<CORBA::ULong>(value.text.size() + 1) >>= m_stream;
        m_stream.put_octet_array(reinterpret_cast<const CORBA::Octet*>(value.text.c_str()),
                                 static_cast<int>(value.text.size() + 1));
        break;
      }
      case SampleKind::WString: {
        // A first unit that reads as a byte-order mark gets a real one in front of it.
        const bool mark = !value.wide.empty() && isMarkUnit(value.wide.front());
        // Length in octets, mark included and no terminator: the single unit 0xfffe makes (1 + 1)
        // * 2 = 4 and goes out as FE FF FF FE, from which unitsOf drops the mark and returns the
        // unit.
        static_cast<CORBA::ULong>((value.wide.size() + (mark ? 1 : 0)) * 2) >>= m_stream;
        if (mark) {
          putUnit(0xfeff);
        }
        for (char16_t unit : value.wide) {
          putUnit(unit);
        }
        break;
      }
      case SampleKind::Enum: static_cast<CORBA::ULong>(value.number) >>= m_stream; break;
      case SampleKind::Sequence:
        static_cast<CORBA::ULong>(value.items.size()) >>= m_stream;
        writeElements(shape.element(), value);
        break;
      case SampleKind::Array:
        // No count is written for an array, so with a wrong length a reader would take the octets
        // of the next value for elements, or the other way round.
        if (value.items.size() != shape.bound) {
          throw SampleError("array of " + std::to_string(value.items.size()) +
                            " elements where the type has " + std::to_string(shape.bound));
        }
        writeElements(shape.element(), value);
        break;
      case SampleKind::Struct:
        // Has to precede the loop, which indexes items by member.
        if (value.items.size() != shape.members.size()) {
          throw SampleError("value has " + std::to_string(value.items.size()) +
                            " members where " + shape.name + " has " +
                            std::to_string(shape.members.size()));
        }
        for (std::size_t i = 0; i < shape.members.size(); ++i) {
          try {
            write(shape.members[i], value.items[i]);
          } catch (const SampleError& error) {
            throw error.at(shape.names[i]);
          }
        }
        break;
    }
  }

private:
  // The stream leaves padding as whatever its buffer held; what goes to a peer is zeros. Its
  // buffer is aligned for 8 octets, so the offset tells the alignment.
  void padFor(SampleKind kind) {
    // Kinds left at 1 either begin with a single octet, as WChar does with its length, or are
    // arrays and structs, whose parts pad for themselves.
    std::size_t alignment = 1;
    switch (kind) {
      case SampleKind::Short: case SampleKind::UShort: alignment = 2; break;
      case SampleKind::Long: case SampleKind::ULong: case SampleKind::Float:
      case SampleKind::Enum: case SampleKind::String: case SampleKind::WString:
      case SampleKind::Sequence: alignment = 4; break;
      case SampleKind::LongLong: case SampleKind::ULongLong: case SampleKind::Double:
        alignment = 8; break;
      default: break;
    }
    // bufSize() grows with each zero written: from offset 5 with alignment 4, three octets go in
    // and the loop stops at 8.
    while (m_stream.bufSize() % alignment != 0) {
      m_stream.marshalOctet(0);
    }
  }

  void writeElements(const SampleShape& element, const SampleValue& value) {
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      try {
        write(element, value.items[i]);
      } catch (const SampleError& error) {
        throw error.at("[" + std::to_string(i) + "]");
      }
    }
  }

  void putUnit(char16_t unit) {
    // Written octet by octet, so the stream's byte order has no effect: units are big-endian in
    // either, as unitsOf reads them when there is no mark.
    m_stream.marshalOctet(static_cast<CORBA::Octet>(unit >> 8));
    m_stream.marshalOctet(static_cast<CORBA::Octet>(unit & 0xff));
  }

  void writeWChar(std::uint64_t codePoint) {
    // Past this check the number has at most 21 bits, so the casts below lose nothing.
    if (codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
      throw SampleError("wide character " + codePointText(codePoint) + " is no character");
    }
    if (isMarkUnit(static_cast<std::uint32_t>(codePoint))) {
      m_stream.marshalOctet(4);  // alone it would read as a byte-order mark
      putUnit(0xfeff);
      putUnit(static_cast<char16_t>(codePoint));
    } else if (codePoint >= 0x10000) {
      m_stream.marshalOctet(4);
      // For 0x1f600 the difference is 0xf600: its upper bits 0x3d give 0xd83d, its low ten bits
      // 0x200 give 0xde00.
      putUnit(static_cast<char16_t>(0xd800 + ((codePoint - 0x10000) >> 10)));
      putUnit(static_cast<char16_t>(0xdc00 + ((codePoint - 0x10000) & 0x3ff)));
    } else {
      m_stream.marshalOctet(2);
      putUnit(static_cast<char16_t>(codePoint));
    }
  }

  cdrMemoryStream& m_stream;
};

}  // namespace

SampleValue decodeSample(const SampleShape& type, const CORBA::Octet* octets, std::size_t length,
                         bool littleEndian) {
  // Keeps the casts to CORBA::ULong, here and in Reader, from cutting the length short.
  if (length > 0xffffffffu) {
    throw SampleError("message longer than 4 GiB");
  }
  // omniORB aligns against absolute addresses, so an odd start would shift every field.
  std::vector<std::uint64_t> aligned;
  if (reinterpret_cast<std::uintptr_t>(octets) % alignof(std::uint64_t) != 0) {
    // Rounded up to whole words: 13 octets need (13 + 7) / 8 = 2. The stream reads this copy in
    // place, so it has to live until the value is decoded.
    aligned.resize((length + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    std::memcpy(aligned.data(), octets, length);
    octets = reinterpret_cast<const CORBA::Octet*>(aligned.data());
  }
  // Gives the stream a real address when the message is empty and its pointer may be null.
  static const CORBA::Octet nothing[8] = {};
  cdrMemoryStream stream(const_cast<CORBA::Octet*>(length != 0 ? octets : nothing),
                         static_cast<CORBA::ULong>(length));
  // The flag names the byte order of the data, not whether to swap; omniORB compares it with the
  // host's own order.
  stream.setByteSwapFlag(littleEndian);
  Reader reader(stream, length);
  SampleValue value = reader.read(type);
  if (reader.remaining() != 0) {
    throw SampleError(std::to_string(reader.remaining()) + " octets follow the value");
  }
  return value;
}

std::vector<CORBA::Octet> encodeSample(const SampleShape& type, const SampleValue& value,
                                       bool littleEndian) {
  cdrMemoryStream stream;
  encodeSampleInto(type, value, littleEndian, stream);
  // Copied out because the stream's buffer goes away with the stream on return.
  const auto* begin = static_cast<const CORBA::Octet*>(stream.bufPtr());
  return std::vector<CORBA::Octet>(begin, begin + stream.bufSize());
}

void encodeSampleInto(const SampleShape& type, const SampleValue& value, bool littleEndian,
                      cdrMemoryStream& stream) {
  // The Writer pads with zero octets itself, so nothing of an earlier sample stays in between.
  stream.rewindPtrs();
  stream.setByteSwapFlag(littleEndian);
  Writer(stream).write(type, value);
}

}  // namespace tolvan::tools
