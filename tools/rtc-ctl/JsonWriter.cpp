// SPDX-License-Identifier: Apache-2.0
// A small streaming JSON writer for rtc-ctl --json: indented output and exact string escaping.
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tolvan::tools {

namespace {

// Writes a JSON document straight to the stream as the calls arrive, with a stack of open levels
// as its only memory of the structure. Values, scalars and containers alike, pass through
// beforeValue(), which rejects misplaced ones and writes the separators inside arrays; key() does
// the same for object members. Closing the outermost container, or writing a scalar at top level,
// ends the document with a newline and sets m_done, after which a further value throws.
constexpr const char* Replacement = "\\ufffd";
constexpr int Indent = 2;

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 if the byte there starts none.
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative
  // numbers.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range narrows for certain leads. E0 followed by less than A0 would be
    // overlong, and ED followed by more than 9F a surrogate: ED A0 80 would encode U+D800, so it
    // is refused here.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length test comes first so that at(i + 1) cannot read past the end when the text is cut
  // off inside a sequence.
  if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(at(i + k))) {
      return 0;
    }
  }
  return length;
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out) : m_out(out) {}

std::string JsonWriter::quote(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8Length(text, i);
      if (length == 0) {
        result += Replacement;
        // Skips one byte only, so the bytes after a bad lead are examined afresh: E2 82 41 becomes
        // two replacements followed by the letter A.
        ++i;
      } else {
        result.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"': result += "\\\""; break;
      case '\\': result += "\\\\"; break;
      case '\b': result += "\\b"; break;
      case '\f': result += "\\f"; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
          result += escaped;
        } else {
          result += static_cast<char>(byte);
        }
    }
    ++i;
  }
  result += '"';
  return result;
}

void JsonWriter::newline() {
  // The indent follows the current depth, so callers must push or pop a level before or after this
  // call with care.
  m_out << '\n' << std::string(m_levels.size() * Indent, ' ');
}

void JsonWriter::beforeValue() {
  if (m_done) {
    throw std::logic_error("JSON document already complete");
  }
  if (m_levels.empty()) {
    return;
  }
  Level& level = m_levels.back();
  if (level.isObject) {
    if (!m_afterKey) {
      throw std::logic_error("JSON object member without a key");
    }
    // key() has already written the comma and line break and counted the member, so the value
    // follows on the same line.
    m_afterKey = false;
    return;
  }
  if (level.count > 0) {
    m_out << ',';
  }
  ++level.count;
  newline();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // The m_afterKey test refuses a second key while the first still waits for its value.
  if (m_levels.empty() || !m_levels.back().isObject || m_afterKey) {
    throw std::logic_error("JSON key outside an object");
  }
  Level& level = m_levels.back();
  if (level.count > 0) {
    m_out << ',';
  }
  ++level.count;
  newline();
  m_out << quote(name) << ": ";
  m_afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  m_out << '{';
  // Pushed after beforeValue(), so that the separator and count belong to the enclosing level, not
  // the new one.
  m_levels.push_back({true, 0});
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  m_out << '[';
  m_levels.push_back({false, 0});
  return *this;
}

void JsonWriter::close(bool isObject, char bracket) {
  // m_afterKey is set here only when a key was written without a value, which must not be closed
  // over.
  if (m_levels.empty() || m_levels.back().isObject != isObject || m_afterKey) {
    throw std::logic_error("unbalanced JSON document");
  }
  const bool empty = m_levels.back().count == 0;
  // Popped before newline() so the bracket lines up with the parent's indent; an empty container
  // skips the line break and prints as {} or [].
  m_levels.pop_back();
  if (!empty) {
    newline();
  }
  m_out << bracket;
  if (m_levels.empty()) {
    m_out << '\n';
    m_done = true;
  }
}

JsonWriter& JsonWriter::endObject() {
  close(true, '}');
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(false, ']');
  return *this;
}

void JsonWriter::scalar(std::string_view text) {
  beforeValue();
  m_out << text;
  if (m_levels.empty()) {
    m_out << '\n';
    m_done = true;
  }
}

JsonWriter& JsonWriter::string(std::string_view text) {
  scalar(quote(text));
  return *this;
}

JsonWriter& JsonWriter::integer(long long value) {
  scalar(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    return null();
  }
  char text[32];
  // Rounds to 15 significant digits, so 0.1 prints as 0.1 and 0.1 + 0.2 as 0.3, without binary
  // rounding noise.
  std::snprintf(text, sizeof text, "%.15g", value);
  scalar(text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  scalar(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  scalar("null");
  return *this;
}

}  // namespace tolvan::tools
