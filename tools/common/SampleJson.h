// SPDX-License-Identifier: Apache-2.0
// A sample as JSON, and the one-line record of a received sample that rtc-echo --json writes.
#pragma once

#include "SampleTypes.h"
#include "SampleValue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::tools {

/// value as JSON, keys in the order of the type:
/// - integers as JSON integers, boolean as true/false, enum by its name;
/// - float and double as the shortest number that reads back as the same value; NaN and the
///   infinities, which JSON numbers cannot hold, as the strings "NaN", "Infinity", "-Infinity";
/// - string as its text (dump with dumpJsonLine: octets that are not UTF-8 become U+FFFD);
/// - char as a string of one character, its octet read as Latin-1 (0xe9 is "é"), so every
///   octet survives; wchar as a string of that character; wstring as UTF-8 (a lone
///   surrogate becomes U+FFFD);
/// - sequence and array as arrays, struct as an object of its members.
nlohmann::ordered_json sampleToJson(const SampleShape& type, const SampleValue& value);

/// The value of type that json holds, as sampleToJson writes it (an enum may also be its
/// ordinal, a number may be written with a fraction of zero, e.g. 3.0). Throws SampleError
/// naming the member and what is wrong: a missing or unknown member, a number out of range, a
/// string of more than one character for a char, ...
SampleValue sampleFromJson(const SampleShape& type, const nlohmann::ordered_json& json);

/// json on one line, without spaces, UTF-8 kept, invalid UTF-8 replaced by U+FFFD.
std::string dumpJsonLine(const nlohmann::ordered_json& json);

/// A point in time as seconds and nanoseconds since the epoch.
struct SampleTime {
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const SampleTime& other) const {
    return sec == other.sec && nsec == other.nsec;
  }
};

/// One received sample as a JSON record, the line `rtc-echo --json` writes:
///
///   {"type":"IDL:RTC/TimedLong:1.0","tm":{"sec":1,"nsec":2},"data":42,
///    "arrival":{"sec":1700000000,"nsec":5000},"connector_id":"…"}
///
/// "type" is the repository ID; the type's members follow in their order (for a time-stamped
/// record "tm" and "data"; RTC::Time alone gives "sec" and "nsec"), then "arrival", when the
/// sample was received, and "connector_id", the connection it came through.
struct SampleRecord {
  const SampleType* type = nullptr;
  SampleValue value;
  std::optional<SampleTime> arrival;
  std::string connectorId;
  /// Set by parseSampleRecord: the record gave "tm" (always true for records written here).
  bool hasStamp = true;
};

/// The record as JSON.
nlohmann::ordered_json sampleRecordToJson(const SampleRecord& record);

/// Reads one record line. The type must be a known one; every member of it must be given
/// except a time-stamped record's "tm" (then zero, and hasStamp false); "arrival" and
/// "connector_id" are optional; any other key is refused. Throws SampleError.
SampleRecord parseSampleRecord(const std::string& line);

}  // namespace tolvan::tools
