// SPDX-License-Identifier: Apache-2.0
// Samples as CSV rows: columns from the type's members, fields quoted where they must be.
#pragma once

#include "SampleValue.h"

#include <string>
#include <vector>

namespace tolvan::tools {

/// Column names for samples of type: struct members, nested structs spread out with dotted
/// names ("tm.sec", "tm.nsec", "data").
std::vector<std::string> csvColumns(const SampleShape& type);

/// The fields of value under csvColumns(type); a member that is no struct is its dataText.
std::vector<std::string> csvFields(const SampleShape& type, const SampleValue& value);

/// One CSV row ending in "\n": a field holding a comma, a double quote, a line end or a
/// carriage return, or starting or ending with a blank, is put in double quotes, its double
/// quotes doubled.
std::string csvLine(const std::vector<std::string>& fields);

}  // namespace tolvan::tools
