// SPDX-License-Identifier: Apache-2.0
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace tolvan::tools {

namespace {

// Builds a JSON tree in memory from a chain of calls and writes it to the stream in one go when
// the outermost value is complete. Scalars and containers alike go through add(), which places
// them in the innermost open container; close() leaves that container. Both print the tree and set
// m_done once nothing is open any more, so a single scalar can be a whole document.
constexpr int Indent = 2;

// The replace handler turns invalid UTF-8 into U+FFFD; with the library's default strict handler
// dump() would throw on such bytes. An indent of -1 gives the compact one-line form that quote()
// needs.
std::string dumped(const nlohmann::ordered_json& json, int indent) {
  return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out) : m_out(out) {}

std::string JsonWriter::quote(std::string_view text) {
  return dumped(nlohmann::ordered_json(std::string(text)), -1);
}

void JsonWriter::add(Json value, bool container) {
  if (m_done) {
    throw std::logic_error("JSON document already complete");
  }
  Json* placed = nullptr;
  if (m_open.empty()) {
    m_root = std::move(value);
    placed = &m_root;
  } else if (m_open.back()->is_object()) {
    if (!m_afterKey) {
      throw std::logic_error("JSON object member without a key");
    }
    m_afterKey = false;
    // Past the map's own insert, which would merge a repeated name into the first.
    auto& members = static_cast<Json::object_t::Container&>(
        m_open.back()->get_ref<Json::object_t&>());
    members.emplace_back(std::move(m_key), std::move(value));
    placed = &members.back().second;
  } else {
    m_open.back()->push_back(std::move(value));
    placed = &m_open.back()->back();
  }
  // A container's parent does not grow while the container is open, so placed stays valid.
  if (container) {
    m_open.push_back(placed);
  } else if (m_open.empty()) {
    m_out << dumped(m_root, Indent) << '\n';
    m_done = true;
  }
}

void JsonWriter::close(bool isObject) {
  // A pending key blocks the close, since its member would have no value.
  if (m_open.empty() || m_open.back()->is_object() != isObject || m_afterKey) {
    throw std::logic_error("unbalanced JSON document");
  }
  m_open.pop_back();
  if (m_open.empty()) {
    m_out << dumped(m_root, Indent) << '\n';
    m_done = true;
  }
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (m_open.empty() || !m_open.back()->is_object() || m_afterKey) {
    throw std::logic_error("JSON key outside an object");
  }
  m_key = std::string(name);
  m_afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::beginObject() {
  add(Json::object(), true);
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  add(Json::array(), true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  close(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  close(false);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  add(Json(std::string(text)), false);
  return *this;
}

JsonWriter& JsonWriter::integer(long long value) {
  add(Json(static_cast<std::int64_t>(value)), false);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    return null();
  }
  // A whole number stays one (1000, not 1000.0); others keep the 15 digits they always had.
  if (value == std::floor(value) && std::fabs(value) < 9.007199254740992e15) {
    // The bound is 2^53, well inside long long, so the cast cannot overflow; -5.0 becomes -5.
    return integer(static_cast<long long>(value));
  }
  // 0.1 + 0.2 is held as 0.30000000000000004; printed to 15 digits and read back it becomes the
  // double nearest 0.3, which the library then writes as 0.3.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  add(Json(std::strtod(text, nullptr)), false);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  add(Json(value), false);
  return *this;
}

JsonWriter& JsonWriter::null() {
  add(Json(nullptr), false);
  return *this;
}

}  // namespace tolvan::tools
