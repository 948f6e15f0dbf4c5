// SPDX-License-Identifier: Apache-2.0
#include "SampleValue.h"


namespace tolvan::tools {

// Compares values, makes zero ones and converts text between UTF-8 and UTF-16. Equality and
// zeroValue work down the tree of items, the latter following the shape. The two directions of
// conversion differ in strictness: writing UTF-8 replaces what cannot be encoded by U+FFFD, while
// reading it throws a SampleError with the 1-based byte position.
bool SampleValue::operator==(const SampleValue& other) const {
  // A NaN equals a NaN here: values compare as what travels, not as numbers.
  const bool sameReal = real == other.real || (real != real && other.real != other.real);
  // Compares every field without knowing the kind, so fields a kind does not use must keep their
  // defaults for equal values to compare equal.
  return number == other.number && signedNumber == other.signedNumber && sameReal &&
         text == other.text && wide == other.wide && items == other.items;
}

SampleValue zeroValue(const SampleShape& shape) {
  SampleValue value;
  if (shape.kind == SampleKind::Struct) {
    value.items.reserve(shape.members.size());
    for (const SampleShape& member : shape.members) {
      value.items.push_back(zeroValue(member));
    }
  } else if (shape.kind == SampleKind::Array) {
    // The element is built once and copied bound times. A sequence gets no items, whatever its
    // bound.
    value.items.assign(shape.bound, zeroValue(shape.element()));
  }
  return value;
}

std::string utf8FromCodePoint(std::uint32_t codePoint) {
  if (codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    codePoint = 0xfffd;
  }
  std::string out;
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    // U+00E9 becomes 0xc3 0xa9: the upper bits 3 go into the lead byte, the low six bits 0x29 into
    // the next.
    out.push_back(static_cast<char>(0xc0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3f)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3f)));
  }
  return out;
}

std::string utf8FromUtf16(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      // The pair 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The extra increment skips
      // the low half just used.
      out += utf8FromCodePoint(0x10000 + ((unit - 0xd800) << 10) + (units[i + 1] - 0xdc00));
      ++i;
    } else {
      out += utf8FromCodePoint(unit);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

std::u16string utf16FromUtf8(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::uint32_t codePoint = 0;
    std::size_t extra = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      codePoint = lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      codePoint = lead & 0x1f;
      extra = 1;
      smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      codePoint = lead & 0x0f;
      extra = 2;
      smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      codePoint = lead & 0x07;
      extra = 3;
      smallest = 0x10000;
    } else {
      throw SampleError("invalid UTF-8 at byte " + std::to_string(i + 1));
    }
    // Checked before the loop below, which would otherwise read past the end of a text cut off
    // within a character.
    if (extra != 0 && i + extra >= size) {
      throw SampleError("invalid UTF-8 at byte " + std::to_string(i + 1));
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) {
        throw SampleError("invalid UTF-8 at byte " + std::to_string(i + 1));
      }
      codePoint = (codePoint << 6) | (bytes[i + k] & 0x3f);
    }
    // The lead byte alone does not rule out overlong forms: 0xe0 0x80 0x80 decodes to 0, below the
    // smallest value of 0x800 for three bytes. Surrogates and values above U+10FFFF are refused
    // here as well.
    if (codePoint < smallest || codePoint > 0x10ffff ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
      throw SampleError("invalid UTF-8 at byte " + std::to_string(i + 1));
    }
    if (codePoint >= 0x10000) {
      // Reverses the arithmetic of utf8FromUtf16: 0x1f600 less 0x10000 is 0xf600, whose upper ten
      // bits give 0xd83d and lower ten 0xde00.
      out.push_back(static_cast<char16_t>(0xd800 + ((codePoint - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((codePoint - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(codePoint));
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace tolvan::tools
