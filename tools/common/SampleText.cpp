// SPDX-License-Identifier: Apache-2.0
#include "SampleText.h"

#include "SampleJson.h"
#include "SampleNumbers.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace tolvan::tools {
namespace {

// Converts samples to and from one line of text. Writing goes from compactText to dataText, which
// formats scalars itself and hands sequences, arrays and structs to the JSON functions. Reading
// goes from parseSampleText to parseDataText, which chooses between one scalar, JSON and a comma
// list; parseScalar then fills the one field of SampleValue that the kind uses. Errors are
// SampleErrors, to which the outer functions add the index or member name on the way up. No state
// is kept between calls.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Strings and enums count as scalars here: whatever parseScalar can read from a single piece of
// text.
bool isScalar(SampleKind kind) {
  return kind != SampleKind::Sequence && kind != SampleKind::Array &&
         kind != SampleKind::Struct;
}

// Blanks around a number or a boolean are no part of it; around text they are.
bool trimsBlanks(SampleKind kind) {
  return kind != SampleKind::String && kind != SampleKind::WString &&
         kind != SampleKind::Char && kind != SampleKind::WChar;
}

void parseInteger(const SampleShape& shape, const std::string& text, SampleValue& value) {
  const std::string outOfRange =
      "\"" + text + "\" is out of range for " + kindName(shape.kind);
  const std::string notNumber = "\"" + text + "\" is no " + std::string(kindName(shape.kind));
  // strtoll and strtoull skip leading blanks and turn an empty text into 0 with end at the
  // terminator, so both cases have to be refused before the call.
  if (text.empty() || text.find_first_of(" \t") != std::string::npos) {
    throw SampleError(notNumber);
  }
  char* end = nullptr;
  // The conversions set errno on overflow but do not clear it on success, so an old ERANGE would
  // look like a failure of this one.
  errno = 0;
  if (isSignedKind(shape.kind)) {
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0') {
      throw SampleError(notNumber);
    }
    // ERANGE covers what does not fit 64 bits, the comparisons the narrower kinds: "40000"
    // converts well but exceeds the 32767 of a short.
    if (errno == ERANGE || number < signedMinimum(shape.kind) ||
        number > signedMaximum(shape.kind)) {
      throw SampleError(outOfRange);
    }
    value.signedNumber = number;
  } else {
    if (text[0] == '-' || text[0] == '+') {
      // strtoull accepts a minus sign and wraps, making 18446744073709551615 of "-1", so the sign
      // is refused beforehand, even in "-0". A plus sign passes on to strtoull.
      if (text[0] == '-') {
        throw SampleError(outOfRange);
      }
    }
    const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0') {
      throw SampleError(notNumber);
    }
    if (errno == ERANGE || number > unsignedMaximum(shape.kind)) {
      throw SampleError(outOfRange);
    }
    value.number = number;
  }
}

// Expects text already trimmed where trimsBlanks asks for it; blanks still present make a number
// or boolean fail.
SampleValue parseScalar(const SampleShape& shape, const std::string& text) {
  SampleValue value;
  switch (shape.kind) {
    case SampleKind::Boolean:
      if (text == "true" || text == "1") {
        value.number = 1;
      } else if (text != "false" && text != "0") {
        throw SampleError("\"" + text + "\" is no boolean (true, false, 1 or 0)");
      }
      break;
    case SampleKind::Octet:
    case SampleKind::UShort:
    case SampleKind::ULong:
    case SampleKind::ULongLong:
    case SampleKind::Short:
    case SampleKind::Long:
    case SampleKind::LongLong:
      parseInteger(shape, text, value);
      break;
    case SampleKind::Float:
    case SampleKind::Double: {
      char* end = nullptr;
      const double number = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || text.find_first_of(" \t") != std::string::npos) {
        throw SampleError("\"" + text + "\" is no number");
      }
      if (shape.kind == SampleKind::Float) {
        // "1e39" is finite as a double but infinite as a float, so it is refused; a text of "inf"
        // is not finite to begin with and passes.
        if (std::isfinite(number) && std::isinf(static_cast<float>(number))) {
          throw SampleError("\"" + text + "\" is out of range for float");
        }
        // Rounds to float before widening again, so that the value equals one read from a real
        // float.
        value.real = static_cast<float>(number);
      } else {
        value.real = number;
      }
      break;
    }
    case SampleKind::Char:
      if (text.size() != 1) {
        throw SampleError("a char is one octet, \"" + text + "\" has " +
                          std::to_string(text.size()));
      }
      // Goes through unsigned char because a plain char may be signed: octet 0xe9 must become 233,
      // not a huge number from sign extension.
      value.number = static_cast<unsigned char>(text[0]);
      break;
    case SampleKind::WChar: {
      const std::u16string units = utf16FromUtf8(text);
      // Checking the first unit is enough, since utf16FromUtf8 emits a high surrogate just as the
      // first half of a full pair.
      const bool pair = units.size() == 2 && units[0] >= 0xd800 && units[0] <= 0xdbff;
      if (units.size() != 1 && !pair) {
        throw SampleError("\"" + text + "\" is not one character");
      }
      value.number = pair ? 0x10000 + ((units[0] - 0xd800u) << 10) + (units[1] - 0xdc00u)
                          : units[0];
      break;
    }
    case SampleKind::String:
      // A CORBA string ends at its NUL, so one inside the text could not travel.
      if (text.find('\0') != std::string::npos) {
        throw SampleError("a string cannot hold a NUL");
      }
      value.text = text;
      break;
    case SampleKind::WString:
      value.wide = utf16FromUtf8(text);
      break;
    case SampleKind::Enum:
      // Digits alone are passed on as a JSON number, the ordinal, and other text as a name;
      // sampleFromJson resolves both.
      return sampleFromJson(shape, text.find_first_not_of("0123456789") == std::string::npos &&
                                           !text.empty()
                                       ? nlohmann::ordered_json(std::stoull(text))
                                       : nlohmann::ordered_json(text));
    default:
      break;
  }
  return value;
}

}  // namespace

std::string dataText(const SampleShape& shape, const SampleValue& value) {
  switch (shape.kind) {
    case SampleKind::Boolean: return value.number != 0 ? "true" : "false";
    case SampleKind::Octet:
    case SampleKind::UShort:
    case SampleKind::ULong:
    case SampleKind::ULongLong: return std::to_string(value.number);
    case SampleKind::Short:
    case SampleKind::Long:
    case SampleKind::LongLong: return std::to_string(value.signedNumber);
    case SampleKind::Float: return shortestText(value.real, true);
    case SampleKind::Double: return shortestText(value.real, false);
    // Writes the raw octet, so a char above 0x7f is not valid UTF-8 by itself.
    case SampleKind::Char: return std::string(1, static_cast<char>(value.number));
    case SampleKind::WChar: return utf8FromCodePoint(static_cast<std::uint32_t>(value.number));
    case SampleKind::String: return value.text;
    case SampleKind::WString: return utf8FromUtf16(value.wide);
    case SampleKind::Enum:
      // An ordinal without a name is written as its number instead of indexing past the end of
      // names.
      return value.number < shape.names.size() ? shape.names[value.number]
                                               : std::to_string(value.number);
    case SampleKind::Sequence:
    case SampleKind::Array:
    case SampleKind::Struct: return dumpJsonLine(sampleToJson(shape, value));
  }
  return std::string();
}

std::string compactText(const SampleShape& type, const SampleValue& value) {
  // The size test keeps a value that was not filled for this type from being indexed; it is then
  // written whole.
  if (type.isTimedRecord() && value.items.size() == 2) {
    return dataText(type.members[1], value.items[1]);
  }
  return dataText(type, value);
}

SampleValue parseDataText(const SampleShape& shape, const std::string& text) {
  if (isScalar(shape.kind)) {
    // A string keeps its blanks: no trimmed copy of a text that is sent as it is.
    return trimsBlanks(shape.kind) ? parseScalar(shape, trimmed(text)) : parseScalar(shape, text);
  }
  const std::string bare = trimmed(text);
  // The first character decides, before commas are looked at: a string list whose first element
  // begins with '[' is therefore taken as JSON.
  if (!bare.empty() && (bare[0] == '[' || bare[0] == '{')) {
    nlohmann::ordered_json json;
    try {
      json = nlohmann::ordered_json::parse(bare);
    } catch (const nlohmann::ordered_json::parse_error& error) {
      throw SampleError(std::string("not JSON: ") + error.what());
    }
    return sampleFromJson(shape, json);
  }
  if (shape.kind == SampleKind::Struct) {
    throw SampleError("a " + shape.name + " is written as a JSON object");
  }
  // Only sequences and arrays get this far, so the element exists.
  const SampleShape& element = shape.element();
  if (!isScalar(element.kind)) {
    throw SampleError("a sequence of " + std::string(kindName(element.kind)) +
                      " is written as a JSON array");
  }
  SampleValue value;
  // Tests and splits the untrimmed text, because blanks belong to string elements. Empty text
  // gives no elements, while a single blank gives one.
  if (!text.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      // Each comma separates two items, so "a,,b" gives three strings with an empty one in the
      // middle. For "4, 5" the second item is " 5", trimmed to "5" when the elements are numbers.
      const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                             : comma - start);
      try {
        value.items.push_back(parseScalar(element, trimsBlanks(element.kind) ? trimmed(item)
                                                                             : item));
      } catch (const SampleError& error) {
        // The failed element was not added, so the current size is its index: in "1,x" the error
        // is at [1].
        throw error.at("[" + std::to_string(value.items.size()) + "]");
      }
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
  }
  // An array needs its exact length, so empty text fails too unless the length is 0.
  if (shape.kind == SampleKind::Array && value.items.size() != shape.bound) {
    throw SampleError("array of " + std::to_string(value.items.size()) + " elements where " +
                      std::to_string(shape.bound) + " belong");
  }
  if (shape.kind == SampleKind::Sequence && shape.bound != 0 &&
      value.items.size() > shape.bound) {
    throw SampleError("more than " + std::to_string(shape.bound) + " elements");
  }
  return value;
}

SampleValue parseSampleText(const SampleShape& type, const std::string& text) {
  if (type.isTimedRecord()) {
    // Gives both members their place, so that items[1] can be assigned while tm stays zero.
    SampleValue value = zeroValue(type);
    try {
      value.items[1] = parseDataText(type.members[1], text);
    } catch (const SampleError& error) {
      // Puts the member name before the index from the comma list, giving a path such as data[1].
      throw error.at("data");
    }
    return value;
  }
  const std::string bare = trimmed(text);
  // parseDataText would also accept a text starting with '[', so the brace is required here first.
  if (bare.empty() || bare[0] != '{') {
    throw SampleError("a " + type.name + " is written as a JSON object");
  }
  return parseDataText(type, bare);
}

}  // namespace tolvan::tools
