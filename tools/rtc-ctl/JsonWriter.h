// SPDX-License-Identifier: Apache-2.0
// rtc-ctl --json: a document built call by call, written by the JSON library, indented.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::tools {

/// Writes one JSON value to a stream, indented by two spaces, ending in a newline, once the
/// value is complete (nothing is written for a document left unfinished).
///
/// Calls must form a valid document: inside an object, key() before every value. A misuse
/// throws std::logic_error. Members keep the order they were given in, and a name given twice
/// in one object (a name/value list that repeats a name) is written twice.
class JsonWriter {
public:
  /// Writes to out, which must outlive the writer.
  explicit JsonWriter(std::ostream& out);

  /// Opens an object as the next value.
  JsonWriter& beginObject();
  /// Closes the innermost object.
  JsonWriter& endObject();
  /// Opens an array as the next value.
  JsonWriter& beginArray();
  /// Closes the innermost array.
  JsonWriter& endArray();
  /// The name of the next member of the current object.
  JsonWriter& key(std::string_view name);
  /// A string value; see quote().
  JsonWriter& string(std::string_view text);
  /// An integer value.
  JsonWriter& integer(long long value);
  /// A number: a whole one without a fraction (1000), others to 15 significant digits; null
  /// for NaN and infinities, which JSON cannot hold.
  JsonWriter& number(double value);
  /// true or false.
  JsonWriter& boolean(bool value);
  /// null.
  JsonWriter& null();

  /// text as a JSON string literal: '"' and '\' escaped, control characters as \b \f \n \r \t
  /// or \u00XX, valid UTF-8 passed through unchanged, and each byte that is not part of a valid
  /// UTF-8 sequence replaced by U+FFFD, so the output is always valid JSON.
  static std::string quote(std::string_view text);

private:
  using Json = nlohmann::ordered_json;

  void add(Json value, bool container);
  void close(bool isObject);

  std::ostream& m_out;
  Json m_root;
  std::vector<Json*> m_open;  // the containers still open, outermost first
  std::string m_key;
  bool m_afterKey = false;
  bool m_done = false;
};

}  // namespace tolvan::tools
