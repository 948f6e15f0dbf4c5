// SPDX-License-Identifier: Apache-2.0
// Connector properties the tools send, and the check of each against what a port publishes.
#include "ConnectorProperties.h"

#include <coil/stringutil.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tolvan::tools {

namespace {

// Builds the property list for a connection and tests it against the lists a port publishes. Text
// from parseAssignment becomes key/value pairs, connectorProperties merges such pairs over the
// defaults, and firstRefused runs each wanted pair through portOffers. The functions share no
// mutable state.
constexpr const char* DataTypeKey = "dataport.data_type";
constexpr const char* AnyValue = "any";

// Strips spaces and tabs only. Blank text returns early because substr would throw on a start of
// npos.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Sizes are compared first, as std::equal reads as many characters of b as a has. The casts matter
// because tolower is undefined for negative char values.
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "IDL:RTC/TimedString:1.0" → "TimedString"; a short name stays as it is.
std::string shortTypeName(const std::string& type) {
  if (type.rfind("IDL:", 0) != 0) {
    return type;
  }
  const auto versionColon = type.rfind(':');
  // In "IDL:RTC/TimedString:1.0" the last colon is at 19, so 15 characters from index 4 give
  // "RTC/TimedString". Without a version the last colon is the one at 3, and the whole rest is
  // taken.
  const std::string body = type.substr(4, versionColon > 4 ? versionColon - 4 : std::string::npos);
  const auto slash = body.rfind('/');
  return slash == std::string::npos ? body : body.substr(slash + 1);
}

// "TimedString" therefore matches that name in any module, while two full IDs from different
// modules do not match.
bool sameDataType(const std::string& a, const std::string& b) {
  const bool aFull = a.rfind("IDL:", 0) == 0;
  const bool bFull = b.rfind("IDL:", 0) == 0;
  // Two repository IDs must agree exactly; only a short name stands for any module.
  return aFull && bFull ? a == b : shortTypeName(a) == shortTypeName(b);
}

}  // namespace

std::pair<std::string, std::string> parseAssignment(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) {
    throw std::invalid_argument("'" + text + "': expected KEY=VALUE");
  }
  std::string key = trim(text.substr(0, equals));
  if (key.empty()) {
    throw std::invalid_argument("'" + text + "': empty key");
  }
  return {std::move(key), trim(text.substr(equals + 1))};
}

PropertyList connectorProperties(const std::optional<std::string>& dataType,
                                 const PropertyList& overrides) {
  PropertyList result{{"dataport.dataflow_type", "push"},
                      {"dataport.interface_type", "corba_cdr"},
                      {"dataport.subscription_type", "new"}};
  if (dataType) {
    result.emplace_back(DataTypeKey, *dataType);
  }
  for (const auto& [key, value] : overrides) {
    // An override replaces the value in place, so the entry keeps its position. When an override
    // key repeats, the later value wins.
    auto existing = std::find_if(result.begin(), result.end(),
                                 [&key = key](const auto& entry) { return entry.first == key; });
    if (existing != result.end()) {
      existing->second = value;
    } else {
      result.emplace_back(key, value);
    }
  }
  return result;
}

bool portOffers(const std::string& key, const std::string& published, const std::string& value) {
  const std::vector<std::string> offered = coil::split(published, ",", true);
  if (offered.empty()) {
    return true;
  }
  for (const auto& entry : offered) {
    if (equalNoCase(entry, AnyValue)) {
      return true;
    }
    // Data types are compared with case, unlike other values.
    if (key == DataTypeKey ? sameDataType(entry, value) : equalNoCase(entry, value)) {
      return true;
    }
  }
  return false;
}

// The order of wanted decides which refusal is reported. A key published twice must accept the
// value both times.
std::optional<std::pair<std::string, std::string>> firstRefused(const PropertyList& wanted,
                                                                const PropertyList& published) {
  for (const auto& [key, value] : wanted) {
    for (const auto& [publishedKey, list] : published) {
      if (publishedKey == key && !portOffers(key, list, value)) {
        return std::make_pair(key, list);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvan::tools
