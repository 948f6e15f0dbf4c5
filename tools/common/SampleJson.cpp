// SPDX-License-Identifier: Apache-2.0
#include "SampleJson.h"

#include "SampleNumbers.h"

#include <cfloat>
#include <cmath>

namespace tolvan::tools {
namespace {

using Json = nlohmann::ordered_json;

// The code points of UTF-8 text; throws SampleError at invalid UTF-8.
std::u32string codePointsOf(const std::string& text) {
  const std::u16string units = utf16FromUtf8(text);
  std::u32string points;
  // Surrogates are expected in whole pairs from utf16FromUtf8, so the second unit is joined
  // without being tested. A pair counts as one point: 0xd83d 0xde00 becomes U+1F600.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0xd800 && units[i] <= 0xdbff && i + 1 < units.size()) {
      points.push_back(0x10000 + ((units[i] - 0xd800u) << 10) + (units[i + 1] - 0xdc00u));
      ++i;
    } else {
      points.push_back(units[i]);
    }
  }
  return points;
}

// JSON has no number for NaN or the infinities, and nlohmann would dump them as null, so they
// travel as strings in the spellings that realFromJson takes back.
Json realToJson(double value, bool asFloat) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-Infinity" : "Infinity";
  }
  return asFloat ? floatForJson(value) : value;
}

// Accepts a JSON number, integers such as 3 included, or one of three strings spelled exactly.
// With asFloat the result is a double that a float holds exactly: 0.1 comes back as
// 0.10000000149011612, which is the value that can be sent.
double realFromJson(const Json& json, bool asFloat) {
  double value;
  if (json.is_string()) {
    const std::string& text = json.get_ref<const std::string&>();
    if (text == "NaN") {
      return std::nan("");
    }
    if (text == "Infinity" || text == "-Infinity") {
      return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    throw SampleError("\"" + text + "\" is no number (NaN, Infinity and -Infinity are)");
  }
  if (!json.is_number()) {
    throw SampleError(std::string(json.type_name()) + " where a number belongs");
  }
  value = json.get<double>();
  // Rounded to the nearest float first: the shortest text of the largest float is a little
  // beyond it, and still that float.
  if (asFloat && std::isinf(static_cast<float>(value))) {
    throw SampleError(dumpJsonLine(json) + " is out of range for float");
  }
  return asFloat ? static_cast<double>(static_cast<float>(value)) : value;
}

// Stores the number in signedNumber or number, whichever the kind uses. nlohmann holds a number as
// unsigned, signed or floating point, and get() converts between these without a range check, so
// the tests have to come before the conversions.
void integerFromJson(const SampleShape& shape, const Json& json, SampleValue& value) {
  const char* kind = kindName(shape.kind);
  if (json.is_number_float()) {
    const double real = json.get<double>();
    // Up to 2^53 a double holds whole numbers without gaps. So 3.0 and 1e3 pass, 3.5 fails the
    // floor test, and 1e16 is refused because it may already have been rounded.
    if (real != std::floor(real) || std::fabs(real) > 9.007199254740992e15) {
      throw SampleError(dumpJsonLine(json) + " is no whole number, as " + kind + " needs");
    }
  } else if (!json.is_number()) {
    throw SampleError(std::string(json.type_name()) + " where " + kind + " belongs");
  }
  // A number held as unsigned is not converted for this test, since a large one would turn
  // negative. -0.0 is not below 0 and passes as 0.
  const bool negative = json.is_number_float() ? json.get<double>() < 0
                        : json.is_number_unsigned() ? false
                                                    : json.get<std::int64_t>() < 0;
  const std::string outOfRange = dumpJsonLine(json) + " is out of range for " + kind;
  if (isSignedKind(shape.kind)) {
    // Must precede the signed conversion: 18446744073709551615 would become -1 there and pass the
    // range test.
    if (json.is_number_unsigned() &&
        json.get<std::uint64_t>() > static_cast<std::uint64_t>(signedMaximum(shape.kind))) {
      throw SampleError(outOfRange);
    }
    const std::int64_t number = json.get<std::int64_t>();
    if (number < signedMinimum(shape.kind) || number > signedMaximum(shape.kind)) {
      throw SampleError(outOfRange);
    }
    value.signedNumber = number;
  } else {
    // Converted to unsigned, -1 would be 18446744073709551615 and look like a valid ULongLong.
    if (negative) {
      throw SampleError(outOfRange);
    }
    const std::uint64_t number = json.get<std::uint64_t>();
    if (number > unsignedMaximum(shape.kind)) {
      throw SampleError(outOfRange);
    }
    value.number = number;
  }
}

// The reference points into json, which has to outlive its use; kind appears in the message alone.
const std::string& stringFromJson(const Json& json, const char* kind) {
  if (!json.is_string()) {
    throw SampleError(std::string(json.type_name()) + " where a " + kind + " belongs");
  }
  return json.get_ref<const std::string&>();
}

}  // namespace

// Walks type and value together, recursing into elements and members; sampleFromJson is the way
// back. Integers stay integers instead of passing through a double, so all digits of 64-bit values
// survive.
Json sampleToJson(const SampleShape& type, const SampleValue& value) {
  switch (type.kind) {
    case SampleKind::Boolean: return value.number != 0;
    case SampleKind::Octet:
    case SampleKind::UShort:
    case SampleKind::ULong:
    case SampleKind::ULongLong: return value.number;
    case SampleKind::Short:
    case SampleKind::Long:
    case SampleKind::LongLong: return value.signedNumber;
    case SampleKind::Float: return realToJson(value.real, true);
    case SampleKind::Double: return realToJson(value.real, false);
    case SampleKind::Char:
    case SampleKind::WChar: return utf8FromCodePoint(static_cast<std::uint32_t>(value.number));
    case SampleKind::String: return value.text;
    case SampleKind::WString: return utf8FromUtf16(value.wide);
    case SampleKind::Enum:
      // An ordinal without a name is shown as a number instead of being used as an index.
      return value.number < type.names.size() ? Json(type.names[value.number])
                                              : Json(value.number);
    case SampleKind::Sequence:
    case SampleKind::Array: {
      Json array = Json::array();
      for (const SampleValue& item : value.items) {
        array.push_back(sampleToJson(type.element(), item));
      }
      return array;
    }
    case SampleKind::Struct: {
      Json object = Json::object();
      // Stops at the shorter list: a value with too few items gives an object without the last
      // members.
      for (std::size_t i = 0; i < type.members.size() && i < value.items.size(); ++i) {
        object[type.names[i]] = sampleToJson(type.members[i], value.items[i]);
      }
      return object;
    }
  }
  return nullptr;
}

namespace {

// An enumerator by its name or by its ordinal.
void enumFromJson(const SampleShape& type, const Json& json, SampleValue& value) {
  if (json.is_string()) {
    const std::string& name = json.get_ref<const std::string&>();
    std::size_t i = 0;
    // Compares names exactly, case included; i reaches names.size() when none matches.
    while (i < type.names.size() && type.names[i] != name) {
      ++i;
    }
    if (i == type.names.size()) {
      throw SampleError("\"" + name + "\" is no value of " + type.name);
    }
    value.number = i;
    return;
  }
  // Reads the ordinal by the rules for a ULong, so fractions and negative numbers fail in
  // integerFromJson. The names then narrow the range: with three of them, 0 to 2 remain.
  SampleShape ordinal;
  ordinal.kind = SampleKind::ULong;
  integerFromJson(ordinal, json, value);
  if (value.number >= type.names.size()) {
    throw SampleError("ordinal " + std::to_string(value.number) + " is no value of " + type.name);
  }
}

// The elements of a sequence (at most its bound) or an array (exactly its length).
void elementsFromJson(const SampleShape& type, const Json& json, SampleValue& value) {
  if (!json.is_array()) {
    throw SampleError(std::string(json.type_name()) + " where an array belongs");
  }
  // The length is judged before the elements, so a wrong length is reported ahead of a bad
  // element.
  if (type.kind == SampleKind::Array && json.size() != type.bound) {
    throw SampleError("array of " + std::to_string(json.size()) + " elements where " +
                      std::to_string(type.bound) + " belong");
  }
  if (type.kind == SampleKind::Sequence && type.bound != 0 && json.size() > type.bound) {
    throw SampleError("more than " + std::to_string(type.bound) + " elements");
  }
  value.items.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    try {
      value.items.push_back(sampleFromJson(type.element(), json[i]));
    } catch (const SampleError& error) {
      throw error.at("[" + std::to_string(i) + "]");
    }
  }
}

// Every member of a struct, in the type's order; a member the type does not have is refused.
void membersFromJson(const SampleShape& type, const Json& json, SampleValue& value) {
  if (!json.is_object()) {
    throw SampleError(std::string(json.type_name()) + " where an object belongs");
  }
  // Unknown names are looked for before missing ones, so a misspelt member is reported as the
  // input has it: "dat" for "data" gives unknown member "dat", not missing member "data".
  for (const auto& member : json.items()) {
    bool known = false;
    for (const std::string& name : type.names) {
      known = known || name == member.key();
    }
    if (!known) {
      throw SampleError("unknown member \"" + member.key() + "\"");
    }
  }
  // Goes by the type's order, whatever the order of the keys, because items are matched to members
  // by position.
  for (std::size_t i = 0; i < type.members.size(); ++i) {
    const auto found = json.find(type.names[i]);
    if (found == json.end()) {
      throw SampleError("missing member \"" + type.names[i] + "\"");
    }
    try {
      value.items.push_back(sampleFromJson(type.members[i], *found));
    } catch (const SampleError& error) {
      throw error.at(type.names[i]);
    }
  }
}

}  // namespace

// Returns a complete value or throws. Elements and members come back here through elementsFromJson
// and membersFromJson, which add the index or name to an error on its way out.
SampleValue sampleFromJson(const SampleShape& type, const Json& json) {
  SampleValue value;
  switch (type.kind) {
    case SampleKind::Boolean:
      if (!json.is_boolean()) {
        throw SampleError(std::string(json.type_name()) + " where a boolean belongs");
      }
      value.number = json.get<bool>() ? 1 : 0;
      break;
    case SampleKind::Octet:
    case SampleKind::UShort:
    case SampleKind::ULong:
    case SampleKind::ULongLong:
    case SampleKind::Short:
    case SampleKind::Long:
    case SampleKind::LongLong:
      integerFromJson(type, json, value);
      break;
    case SampleKind::Float:
    case SampleKind::Double:
      value.real = realFromJson(json, type.kind == SampleKind::Float);
      break;
    case SampleKind::Char:
    case SampleKind::WChar: {
      const std::u32string points = codePointsOf(stringFromJson(json, kindName(type.kind)));
      // Counts code points, not octets: "é" is one and fits a char, "€" (U+20AC) lies beyond
      // Latin-1, and an "e" followed by a combining accent is two and refused for both kinds.
      if (points.size() != 1 || points[0] > unsignedMaximum(type.kind)) {
        throw SampleError(dumpJsonLine(json) + " is not one " +
                          (type.kind == SampleKind::Char ? "Latin-1 character" : "character"));
      }
      value.number = points[0];
      break;
    }
    case SampleKind::String:
      value.text = stringFromJson(json, "string");
      // JSON can carry a NUL as an escape. Writer would refuse it too, but here the error arises
      // while the input is still being read.
      if (value.text.find('\0') != std::string::npos) {
        throw SampleError("a string cannot hold a NUL");
      }
      break;
    case SampleKind::WString:
      value.wide = utf16FromUtf8(stringFromJson(json, "wstring"));
      break;
    case SampleKind::Enum:
      enumFromJson(type, json, value);
      break;
    case SampleKind::Sequence:
    case SampleKind::Array:
      elementsFromJson(type, json, value);
      break;
    case SampleKind::Struct:
      membersFromJson(type, json, value);
      break;
  }
  return value;
}

std::string dumpJsonLine(const Json& json) {
  // Indent -1 keeps the text on one line, and line breaks inside strings are escaped. Octets that
  // are not UTF-8, which a decoded string may hold, become U+FFFD where the default handler would
  // throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Puts the sample's members beside the record's own keys in one flat object, in the order of
// insertion; parseSampleRecord sorts them apart again. record.type must be set.
Json sampleRecordToJson(const SampleRecord& record) {
  Json object = Json::object();
  object["type"] = record.type->id;
  const SampleShape& shape = record.type->shape;
  for (std::size_t i = 0; i < shape.members.size() && i < record.value.items.size(); ++i) {
    object[shape.names[i]] = sampleToJson(shape.members[i], record.value.items[i]);
  }
  if (record.arrival) {
    object["arrival"] = Json{{"sec", record.arrival->sec}, {"nsec", record.arrival->nsec}};
  }
  object["connector_id"] = record.connectorId;
  return object;
}

SampleRecord parseSampleRecord(const std::string& line) {
  Json json;
  try {
    json = Json::parse(line);
  } catch (const Json::parse_error& error) {
    throw SampleError(std::string("not JSON: ") + error.what());
  }
  if (!json.is_object()) {
    throw SampleError(std::string("a JSON ") + json.type_name() + " where an object belongs");
  }
  // Looked up ahead of the other keys, wherever it stands in the line, because it decides the
  // shape they are read by.
  const auto typeName = json.find("type");
  if (typeName == json.end() || !typeName->is_string()) {
    throw SampleError("the record has no \"type\"");
  }
  SampleRecord record;
  record.type = findSampleType(typeName->get<std::string>());
  if (record.type == nullptr) {
    throw SampleError("unknown type \"" + typeName->get<std::string>() + "\"");
  }
  const SampleShape& shape = record.type->shape;
  // Collects the keys that are not the record's own; one the type does not have is refused later
  // by membersFromJson.
  Json members = Json::object();
  for (auto& member : json.items()) {
    if (member.key() == "type") {
      continue;
    }
    if (member.key() == "arrival") {
      try {
        // Relies on a "Time" type being known, with two unsigned members first. sampleFromJson
        // returns all members or throws, so items[0] and items[1] exist.
        const SampleType& time = *findSampleType("Time");
        const SampleValue at = sampleFromJson(time.shape, member.value());
        record.arrival = SampleTime{static_cast<std::uint32_t>(at.items[0].number),
                                    static_cast<std::uint32_t>(at.items[1].number)};
      } catch (const SampleError& error) {
        throw error.at("arrival");
      }
    } else if (member.key() == "connector_id") {
      record.connectorId = stringFromJson(member.value(), "string");
    } else {
      members[member.key()] = member.value();
    }
  }
  // Also true for types that are no timed record: false marks a timed record whose line left out
  // "tm".
  record.hasStamp = !shape.isTimedRecord() || members.contains("tm");
  if (!record.hasStamp) {
    // Without this zero stamp membersFromJson would report "tm" as missing. It relies on the stamp
    // being the first member of a timed record; that the key is added last does not matter, as
    // members are looked up by name.
    members["tm"] = sampleToJson(shape.members[0], zeroValue(shape.members[0]));
  }
  record.value = sampleFromJson(shape, members);
  return record;
}

}  // namespace tolvan::tools
