// SPDX-License-Identifier: Apache-2.0
// The addresses an object reference carries, read from its IOR's profiles.
#include "util/ReferenceAddresses.h"

#include <omniORB4/IIOP.h>
#include <omniORB4/IOP.h>

#include <cctype>

namespace RTC {
namespace detail {

namespace {

// The octets of "IOR:<hex>"; empty when the text is not one.
std::vector<CORBA::Octet> iorOctets(const std::string& text) {
  std::vector<CORBA::Octet> octets;
  // The prefix has four characters, an even count, so an odd total length means a digit pair was
  // cut in half. Six is the prefix plus one octet.
  if (text.size() < 6 || text.compare(0, 4, "IOR:") != 0 || text.size() % 2 != 0) {
    return {};
  }
  for (std::size_t i = 4; i + 1 < text.size(); i += 2) {
    const auto digit = [](char c) -> int {
      return std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
             : (c >= 'a' && c <= 'f')                        ? c - 'a' + 10
             : (c >= 'A' && c <= 'F')                        ? c - 'A' + 10
                                                             : -1;
    };
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      // One bad digit discards the octets already read, so the caller gets the whole reference or
      // nothing to decode.
      return {};
    }
    // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
    octets.push_back(static_cast<CORBA::Octet>(high * 16 + low));
  }
  return octets;
}

void addComponents(const IOP::MultipleComponentProfile& components, const std::string& host,
                   std::vector<PublishedAddress>& addresses) {
  for (CORBA::ULong i = 0; i < components.length(); ++i) {
    const IOP::TaggedComponent& component = components[i];
    // Each component's data is a CDR encapsulation with its own byte order, so it needs a stream
    // of its own. The stream reads the component's buffer, which must outlive it.
    cdrEncapsulationStream stream(component.component_data.get_buffer(),
                                  component.component_data.length(), 1);
    if (component.tag == IOP::TAG_ALTERNATE_IIOP_ADDRESS) {
      IIOP::Address alternate;
      alternate <<= stream;
      addresses.push_back({PublishedAddress::Kind::Tcp, alternate.host.in(), alternate.port, {}});
    } else if (component.tag == IOP::TAG_OMNIORB_UNIX_TRANS) {
      // Host and path are read in the order they were marshalled; swapping the two reads would
      // swap their values.
      CORBA::String_var unixHost = stream.unmarshalRawString();
      CORBA::String_var path = stream.unmarshalRawString();
      // A component that names no host takes the one of the enclosing profile, which may itself be
      // empty.
      addresses.push_back({PublishedAddress::Kind::Unix,
                           unixHost.in() != nullptr && *unixHost.in() != '\0' ? unixHost.in()
                                                                              : host,
                           0, path.in()});
    }
  }
}

}  // namespace

std::string PublishedAddress::text() const {
  if (kind == Kind::Unix) {
    return "unix:" + path;
  }
  // A colon in the host means an IPv6 literal. Brackets keep its colons apart from the port's:
  // "::1" with 2810 gives "[::1]:2810".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool PublishedAddress::hostLocal() const {
  // The test compares text and looks no name up, so another name that resolves to loopback does
  // not count.
  return kind == Kind::Unix || host == "localhost" || host == "::1" ||
         host.compare(0, 4, "127.") == 0;
}

std::vector<PublishedAddress> publishedAddresses(CORBA::ORB_ptr orb, CORBA::Object_ptr object) {
  std::vector<PublishedAddress> addresses;
  if (CORBA::is_nil(object)) {
    return addresses;
  }
  try {
    CORBA::String_var text = orb->object_to_string(object);
    const std::vector<CORBA::Octet> octets = iorOctets(text.in());
    if (octets.empty()) {
      return addresses;
    }
    cdrEncapsulationStream stream(octets.data(), static_cast<CORBA::ULong>(octets.size()), 1);
    // The type id is not used, but it precedes the profiles, so it must be read to reach them.
    CORBA::String_var typeId = stream.unmarshalRawString();
    IOP::TaggedProfileList profiles;
    profiles <<= stream;
    for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
      if (profiles[i].tag == IOP::TAG_INTERNET_IOP) {
        IIOP::ProfileBody body;
        IIOP::unmarshalProfile(profiles[i], body);
        const std::string host(body.address.host.in() != nullptr ? body.address.host.in() : "");
        // Without a host or with port 0 there is no TCP address to list, yet the profile's
        // components are still read below.
        if (!host.empty() && body.address.port != 0) {
          addresses.push_back({PublishedAddress::Kind::Tcp, host, body.address.port, {}});
        }
        addComponents(body.components, host, addresses);
      } else if (profiles[i].tag == IOP::TAG_MULTIPLE_COMPONENTS) {
        IOP::MultipleComponentProfile components;
        IIOP::unmarshalMultiComponentProfile(profiles[i], components);
        // This kind of profile has no address of its own, so there is no host to fall back on.
        addComponents(components, {}, addresses);
      }
    }
  } catch (const CORBA::SystemException&) {
    // A reference this ORB cannot decode: what was read so far is all it says.
  }
  return addresses;
}

std::string tcpAddressText(const std::vector<PublishedAddress>& addresses) {
  std::string text;
  for (const PublishedAddress& address : addresses) {
    if (address.kind == PublishedAddress::Kind::Tcp) {
      // The separator goes before every address but the first, so skipped Unix entries leave no
      // stray comma.
      text += (text.empty() ? "" : ", ") + address.text();
    }
  }
  return text;
}

}  // namespace detail
}  // namespace RTC
