// SPDX-License-Identifier: Apache-2.0
// A data-port sample of any known type, as a tree of values shaped by the type's TypeCode.
#pragma once

#include "SampleShape.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvan::tools {

/// Octets, text or JSON that do not hold a value of the type asked for; what() says where
/// ("data[3]: ...") and why.
class SampleError : public std::runtime_error {
public:
  explicit SampleError(const std::string& reason) : SampleError(std::string(), reason) {}

  /// The same error one step further out: a member name, or an index as "[3]".
  SampleError at(const std::string& step) const {
    const bool joined = m_path.empty() || m_path[0] == '[';
    return SampleError(step + (joined ? "" : ".") + m_path, m_reason);
  }
  const std::string& path() const { return m_path; }
  const std::string& reason() const { return m_reason; }

private:
  SampleError(const std::string& path, const std::string& reason)
      : std::runtime_error(path.empty() ? reason : path + ": " + reason),
        m_path(path),
        m_reason(reason) {}

  std::string m_path;
  std::string m_reason;
};

/// One value. Which members are used follows the shape it was made for, which every function
/// on values takes beside it; names of struct members and enum values live there, not in each
/// sample.
///
/// - boolean, octet, char (its byte), unsigned short/long/long long, enum (its ordinal) and
///   wchar (its code point): `number` holds the value;
/// - short, long, long long: `signedNumber`;
/// - float and double: `real` (a float's value widened exactly);
/// - string: `text`, its octets as they travel (not checked for UTF-8);
/// - wstring: `wide`, its UTF-16 code units as they travel (a lone surrogate kept);
/// - sequence, array and struct: `items`, the elements or the members in order.
struct SampleValue {
  std::uint64_t number = 0;
  std::int64_t signedNumber = 0;
  double real = 0;
  std::string text;
  std::u16string wide;
  std::vector<SampleValue> items;

  bool operator==(const SampleValue& other) const;
  bool operator!=(const SampleValue& other) const { return !(*this == other); }
};

/// The zero value of shape: numbers 0, strings and sequences empty, arrays and structs of zeros.
SampleValue zeroValue(const SampleShape& shape);

/// UTF-8 of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::u16string& units);
/// UTF-16 code units of UTF-8 text; throws SampleError at invalid UTF-8.
std::u16string utf16FromUtf8(const std::string& text);
/// UTF-8 of one code point (at most U+10FFFF; a surrogate becomes U+FFFD).
std::string utf8FromCodePoint(std::uint32_t codePoint);

}  // namespace tolvan::tools
