// SPDX-License-Identifier: Apache-2.0
// A TimedString as a peer of another framework puts it: encoded by hand, no runtime involved.
#pragma once

#include <DataPort.hh>

#include <cstring>
#include <string>
#include <vector>

namespace tolvan::e2e {

/// One TimedString in CDR: little-endian, no encapsulation octet (tm.sec, tm.nsec, data).
inline OpenRTM::CdrData encodeTimedString(CORBA::ULong sec, const std::string& text) {
  std::vector<CORBA::Octet> bytes;
  const auto word = [&bytes](CORBA::ULong value) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<CORBA::Octet>(value >> shift));
    }
  };
  word(sec);
  word(0);
  word(static_cast<CORBA::ULong>(text.size() + 1));
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  OpenRTM::CdrData data;
  data.length(static_cast<CORBA::ULong>(bytes.size()));
  std::memcpy(data.get_buffer(), bytes.data(), bytes.size());
  return data;
}

}  // namespace tolvan::e2e
