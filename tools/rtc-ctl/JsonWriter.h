// SPDX-License-Identifier: Apache-2.0
// A small streaming JSON writer for rtc-ctl --json: indented output and exact string escaping.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::tools {

/// Writes one JSON value to a stream, indented by two spaces, ending in a newline.
///
/// Calls must form a valid document: inside an object, key() before every value. A misuse
/// throws std::logic_error. Nothing is buffered, so a failure mid-way leaves partial output.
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
  /// A number; null for NaN and infinities, which JSON cannot hold.
  JsonWriter& number(double value);
  /// true or false.
  JsonWriter& boolean(bool value);
  /// null.
  JsonWriter& null();

  /// text as a JSON string literal: '"' and '\' escaped, control characters as \b \f \n \r \t
  /// or \u00XX, valid UTF-8 passed through unchanged, and each byte that is not part of a valid
  /// UTF-8 sequence replaced by \ufffd, so the output is always valid JSON.
  static std::string quote(std::string_view text);

private:
  struct Level {
    bool isObject;
    int count;
  };

  void beforeValue();
  void scalar(std::string_view text);
  void newline();
  void close(bool isObject, char bracket);

  std::ostream& m_out;
  std::vector<Level> m_levels;
  bool m_afterKey = false;
  bool m_done = false;
};

}  // namespace tolvan::tools
