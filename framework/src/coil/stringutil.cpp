// SPDX-License-Identifier: Apache-2.0
// Small string helpers shared by the configuration code.
#include "coil/stringutil.h"

#include <algorithm>
#include <cctype>

namespace coil {
namespace {
// Trims, splits, folds and compares configuration text, keeping no state between calls. Both split
// and normalize pass through trim, and toBool passes through normalize, so surrounding blanks
// never decide a part or a flag. closestMatch stands apart: it compares the raw text, case and
// blanks included, by edit distance.
constexpr const char* Blanks = " \t\r\n\f\v";
}  // namespace

std::vector<std::string> split(const std::string& input, const std::string& delimiter,
                               bool ignoreEmpty) {
  std::vector<std::string> parts;
  // A blank list means "nothing", not "one empty entry": callers iterate over the parts.
  if (input.find_first_not_of(Blanks) == std::string::npos) {
    return parts;
  }
  // An empty delimiter would be found at begin every time and advance it by zero, so the loop
  // below would never end.
  if (delimiter.empty()) {
    parts.push_back(trim(input));
    return parts;
  }
  std::string::size_type begin = 0;
  while (true) {
    const auto end = input.find(delimiter, begin);
    std::string part =
        trim(input.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (!part.empty() || !ignoreEmpty) {
      parts.push_back(std::move(part));
    }
    if (end == std::string::npos) {
      break;
    }
    // After a trailing delimiter begin equals input.size(), which substr accepts, so "a," gives
    // "a" and an empty part, the latter dropped under ignoreEmpty.
    begin = end + delimiter.size();
  }
  return parts;
}

std::string trim(std::string value) {
  const auto first = value.find_first_not_of(Blanks);
  if (first == std::string::npos) {
    return {};
  }
  const auto last = value.find_last_not_of(Blanks);
  return value.substr(first, last - first + 1);
}

bool toBool(const std::string& value, bool defaultValue) {
  const std::string v = normalize(value);
  if (v == "yes" || v == "true" || v == "on" || v == "1") {
    return true;
  }
  if (v == "no" || v == "false" || v == "off" || v == "0") {
    return false;
  }
  return defaultValue;
}

std::string normalize(std::string value) {
  value = trim(std::move(value));
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

namespace {
// Levenshtein distance, two rows at a time.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // previous[j] holds the cost of turning the first i - 1 characters of a into the first j of b.
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    previous[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    previous.swap(current);
  }
  return previous[b.size()];
}
}  // namespace

std::string closestMatch(const std::string& word, const std::vector<std::string>& candidates) {
  // Words of up to 5 characters allow one edit, 6 to 8 allow two, 9 allow three.
  const std::size_t limit = std::max<std::size_t>(1, word.size() / 3);
  std::string best;
  // Starting one above the limit lets the strict comparison reject anything beyond it; on a tie
  // the earlier candidate stays, and with no match the result is empty.
  std::size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    // The distance is at least the difference in length: most candidates end here, so a
    // long word costs nothing against short names.
    const std::size_t longer = std::max(word.size(), candidate.size());
    const std::size_t shorter = std::min(word.size(), candidate.size());
    if (candidate == word || longer - shorter >= bestDistance) {
      continue;
    }
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}
}  // namespace coil
