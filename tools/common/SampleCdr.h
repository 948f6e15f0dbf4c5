// SPDX-License-Identifier: Apache-2.0
// A sample to and from the CDR octets of a data port, walking the shape of its type.
#pragma once

#include "SampleValue.h"

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <vector>

namespace tolvan::tools {

/// Decodes exactly one value of type from octets in the given byte order (no encapsulation
/// octet; the first octet aligned as offset 0). Throws SampleError when the octets end early,
/// hold more than one value, announce a length beyond what is left of them (refused before
/// anything is allocated for it), or hold what the type cannot (a boolean other than 0 or 1, a
/// string without its terminator or with a NUL inside, an enum ordinal out of range, a wide
/// string of an odd number of octets).
///
/// Wide characters and strings are UTF-16: a byte-order mark first chooses the order of the
/// code units, without one they are big-endian, whatever the message's byte order.
SampleValue decodeSample(const SampleShape& type, const CORBA::Octet* octets,
                         std::size_t length, bool littleEndian);

/// The CDR octets of value as a value of type, in the given byte order. Wide characters and
/// strings are written big-endian without a byte-order mark, unless their first character is
/// U+FEFF or U+FFFE, which would read as one: then a mark goes first. Throws SampleError when value
/// does not fit type (a string with a NUL, an array of the wrong length, ...).
std::vector<CORBA::Octet> encodeSample(const SampleShape& type, const SampleValue& value,
                                       bool littleEndian);

/// encodeSample into stream, which is emptied first: a stream kept from one sample to the next
/// keeps its buffer, so that a sender allocates nothing for the octets once it has grown.
void encodeSampleInto(const SampleShape& type, const SampleValue& value, bool littleEndian,
                      cdrMemoryStream& stream);

}  // namespace tolvan::tools
