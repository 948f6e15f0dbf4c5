// SPDX-License-Identifier: Apache-2.0
// A sample as one line of text, and a value of a type read from such text.
#pragma once

#include "SampleValue.h"

#include <string>

namespace tolvan::tools {

/// The compact one-line form of a sample: for a time-stamped record its data alone (see
/// dataText), for any other type the whole value.
std::string compactText(const SampleShape& type, const SampleValue& value);

/// One value as text: a number in decimal (float and double as the shortest text that reads
/// back the same, "nan", "inf", "-inf"); a boolean as true or false; a char as its octet; an
/// octet as its number; a string as its octets, unchanged; wchar and wstring as UTF-8; an enum
/// by its name; a sequence, array or struct as compact JSON ([1,2,3], ["a","b"]).
std::string dataText(const SampleShape& shape, const SampleValue& value);

/// The value of one member of shape written as text: what dataText writes, and for booleans
/// also 1 and 0, for sequences also a comma list ("1,2,3": numbers and booleans may have
/// blanks around them, strings and chars are taken as they are between the commas), an empty
/// text being the empty sequence. Text starting with '[' or '{' is read as JSON. Throws
/// SampleError.
SampleValue parseDataText(const SampleShape& shape, const std::string& text);

/// A sample of type from text: for a time-stamped record the text is its data and tm is left
/// zero; any other type is read from its JSON object.
SampleValue parseSampleText(const SampleShape& type, const std::string& text);

}  // namespace tolvan::tools
