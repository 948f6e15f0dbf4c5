// SPDX-License-Identifier: Apache-2.0
// Small string helpers shared by the configuration code: split, trim, booleans, lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace coil {
/// Splits input at every delimiter and trims each part; a blank input gives no parts.
std::vector<std::string> split(const std::string& input, const std::string& delimiter,
                               bool ignoreEmpty = false);

/// Removes leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string value);

/// Reads YES/NO, TRUE/FALSE, ON/OFF, 1/0 in any case; anything else gives defaultValue.
bool toBool(const std::string& value, bool defaultValue);

/// Trims and lower-cases value (ASCII only).
std::string normalize(std::string value);

/// True when text begins with prefix.
bool startsWith(std::string_view text, std::string_view prefix);

/// The candidate nearest to word by edit distance, when it is near enough to be a slip of the
/// keyboard (at most a third of word's length, and never word itself); empty otherwise.
std::string closestMatch(const std::string& word, const std::vector<std::string>& candidates);
}  // namespace coil
