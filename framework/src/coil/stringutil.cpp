// SPDX-License-Identifier: Apache-2.0
// Small string helpers shared by the configuration code.
#include "coil/stringutil.h"

#include <algorithm>
#include <cctype>

namespace coil {
namespace {
constexpr const char* Blanks = " \t\r\n\f\v";
}  // namespace

std::vector<std::string> split(const std::string& input, const std::string& delimiter,
                               bool ignoreEmpty) {
  std::vector<std::string> parts;
  // A blank list means "nothing", not "one empty entry": callers iterate over the parts.
  if (input.find_first_not_of(Blanks) == std::string::npos)
    return parts;
  if (delimiter.empty()) {
    parts.push_back(trim(input));
    return parts;
  }
  std::string::size_type begin = 0;
  while (true) {
    const auto end = input.find(delimiter, begin);
    std::string part =
        trim(input.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (!part.empty() || !ignoreEmpty)
      parts.push_back(std::move(part));
    if (end == std::string::npos)
      break;
    begin = end + delimiter.size();
  }
  return parts;
}

std::string trim(std::string value) {
  const auto first = value.find_first_not_of(Blanks);
  if (first == std::string::npos)
    return {};
  const auto last = value.find_last_not_of(Blanks);
  return value.substr(first, last - first + 1);
}

bool toBool(const std::string& value, bool defaultValue) {
  const std::string v = normalize(value);
  if (v == "yes" || v == "true" || v == "on" || v == "1")
    return true;
  if (v == "no" || v == "false" || v == "off" || v == "0")
    return false;
  return defaultValue;
}

std::string normalize(std::string value) {
  value = trim(std::move(value));
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

bool includes(const std::vector<std::string>& list, const std::string& value, bool ignoreCase) {
  const std::string wanted = ignoreCase ? normalize(value) : trim(value);
  return std::any_of(list.begin(), list.end(), [&](const std::string& item) {
    return (ignoreCase ? normalize(item) : trim(item)) == wanted;
  });
}
}  // namespace coil
