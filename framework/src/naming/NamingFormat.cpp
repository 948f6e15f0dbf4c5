// SPDX-License-Identifier: Apache-2.0
// Expansion of naming.formats patterns into name-service paths.
#include "naming/NamingFormat.h"

#include "coil/stringutil.h"

namespace RTC {
namespace detail {
namespace {
// A vendor "example.org" must stay one id, not become id "example" of kind "org".
std::string sanitized(std::string value) {
  // Characters are swapped one for one, so the length stays the same: "a.b:c" comes back as
  // "a_b_c".
  for (char& c : value) {
    if (c == '.' || c == '/' || c == '\\' || c == ':') {
      c = '_';
    }
  }
  return value;
}
}  // namespace

std::string expandNamingFormat(const std::string& format, const coil::Properties& profile,
                               const NamingInfo& info) {
  std::string out;
  out.reserve(format.size() * 2);
  for (std::string::size_type i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' that ends the format has no specifier and is copied as it is, so "a%" stays "a%". The
    // length test also keeps the read of the next character below in range.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    // Moving i here consumes the specifier with its '%', so neither is looked at again: "%%n"
    // gives the text "%n", not a percent sign followed by the instance name.
    const char specifier = format[++i];
    switch (specifier) {
      case 'n': out += sanitized(profile.getProperty("instance_name")); break;
      case 't':
      case 'm': out += sanitized(profile.getProperty("type_name")); break;
      case 'v': out += sanitized(profile.getProperty("version")); break;
      case 'V': out += sanitized(profile.getProperty("vendor")); break;
      case 'c': out += sanitized(profile.getProperty("category")); break;
      case 'h': out += sanitized(info.hostName); break;
      case 'M': out += sanitized(info.managerName); break;
      // A decimal number holds none of the four characters sanitized() replaces, so it goes in
      // directly.
      case 'p': out += std::to_string(info.pid); break;
      case '%': out.push_back('%'); break;
      default:
        out.push_back('%');
        out.push_back(specifier);
        break;
    }
  }
  return out;
}

std::vector<std::string> splitNamingFormats(const std::string& formats) {
  return coil::split(formats, ",", true);
}
}  // namespace detail
}  // namespace RTC
