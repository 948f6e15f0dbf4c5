// SPDX-License-Identifier: Apache-2.0
// TARGET arguments of the tools: parsing, resolution to a component, and port lookup.
#include "Target.h"

#include "PublishedAddresses.h"

#include <coil/stringutil.h>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace tolvan::tools {

namespace {

// These prefixes are compared without regard to case, so "ior:..." and "CORBALOC:..." are also
// taken as object URLs.
constexpr const char* IorPrefix = "IOR:";
constexpr const char* CorbalocPrefix = "corbaloc:";
constexpr const char* CorbanamePrefix = "corbaname:";
constexpr std::size_t ShownUrlLength = 40;
// The error text in checkNameServer() spells this limit out itself, so a change here has to be
// made there too.
constexpr long MaxTcpPort = 65535;

// The size check has to come first: std::equal is given no end for text and would read past it
// when text is shorter than the prefix.
bool hasPrefixNoCase(const std::string& text, const char* prefix) {
  const std::string p(prefix);
  if (text.size() < p.size()) {
    return false;
  }
  return std::equal(p.begin(), p.end(), text.begin(), [](char a, char b) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// parseTarget(), splitPortArgument() and nameServerWithPort() share this test, so they agree on
// which arguments are URLs and keep their ':' and '/' out of the HOST:PORT rules.
bool isObjectUrl(const std::string& text) {
  return hasPrefixNoCase(text, IorPrefix) || hasPrefixNoCase(text, CorbalocPrefix) ||
         hasPrefixNoCase(text, CorbanamePrefix);
}

// Position of the first or last '/' that the naming syntax does not escape with '\'.
std::size_t unescapedSlash(const std::string& text, bool last) {
  // For "a\/b/c" the slash at index 2 is skipped with its backslash and the result is 4. Without
  // an unescaped slash the result is npos, which callers test for or pass to substr() to mean the
  // whole text.
  std::size_t found = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character. After a backslash at the very end this moves i past the
      // size, which simply ends the loop.
      ++i;
    } else if (text[i] == '/') {
      found = i;
      if (!last) {
        break;
      }
    }
  }
  return found;
}

// Checks the form of the address without contacting anything. The caller passes a segment that
// contains ':', so server is not empty and the rfind() below finds a colon.
void checkNameServer(const std::string& server, const std::string& target) {
  std::string host;
  std::string port;
  bool portRequired = true;
  // With brackets the port is optional: "[::1]:2809" gives host "::1" and port "2809", and "[::1]"
  // passes without one. "[::1]:" is rejected, because its colon makes the port required and the
  // port is empty.
  if (server.front() == '[') {
    const auto close = server.find(']');
    const std::string after = close == std::string::npos ? "" : server.substr(close + 1);
    if (close == std::string::npos || (!after.empty() && after.front() != ':')) {
      throw TargetError("'" + target + "': bad name server address '" + server + "'");
    }
    host = server.substr(1, close - 1);
    port = after.empty() ? "" : after.substr(1);
    portRequired = !after.empty();
  } else {
    // The last colon splits host from port, so "::1:2809" without brackets is read as host "::1"
    // and port "2809".
    const auto colon = server.rfind(':');
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  if (host.empty()) {
    throw TargetError("'" + target + "': no host in name server address '" + server + "'");
  }
  if (!portRequired) {
    return;
  }
  // Five digits at most keep the value at or below 99999, so the std::stol calls below can neither
  // overflow nor meet a non-digit. "0" and "70000" get through here and fail the range test.
  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digits || std::stol(port) < 1 || std::stol(port) > MaxTcpPort) {
    throw TargetError("'" + target + "': bad port in name server address '" + server +
                      "' (expected HOST:PORT with PORT from 1 to 65535)");
  }
}

// "no binding 'b.rtc' in 'a.host_cxt'", from the part of the name that was not found.
std::string describeNotFound(const std::string& path,
                             const CosNaming::NamingContext::NotFound& notFound) {
  // The exception carries the parts that were not resolved, so the parts that were are found by
  // count. For "a.host_cxt/b.rtc" with one part left, full has 2 parts, the leading 2 - 1 = 1 is
  // "a.host_cxt", and the missing one is "b.rtc".
  const CosNaming::Name full = RTC::CorbaNaming::toName(path.c_str());
  const CORBA::ULong rest = notFound.rest_of_name.length();
  // The lengths are unsigned, so a rest longer than the path would make the subtraction below wrap
  // around. An empty rest has no first part to name.
  if (rest == 0 || rest > full.length()) {
    return "not bound";
  }
  CosNaming::Name missing;
  missing.length(1);
  missing[0] = notFound.rest_of_name[0];
  const CosNaming::Name found = RTC::CorbaNaming::leadingPart(full, full.length() - rest);
  const std::string what = "no binding '" + RTC::CorbaNaming::toString(missing) + "'";
  // Here the part exists but is bound to an object while the path goes on below it, so "no
  // binding" would mislead.
  if (notFound.why == CosNaming::NamingContext::not_context) {
    return "'" + RTC::CorbaNaming::toString(missing) + "' is not a naming context";
  }
  return found.length() == 0 ? what + " at the root"
                             : what + " in '" + RTC::CorbaNaming::toString(found) + "'";
}

// What is bound in the context where the lookup of path stopped: "; bound there: a, b (did
// you mean 'b'?)", or nothing when that cannot be listed.
std::string boundHint(const RTC::CorbaNaming& naming, const std::string& path,
                      const CosNaming::NamingContext::NotFound& notFound) {
  constexpr std::size_t ShownNames = 10;
  const CosNaming::Name full = RTC::CorbaNaming::toName(path.c_str());
  const CORBA::ULong rest = notFound.rest_of_name.length();
  // A listing helps when a name is missing from a context that exists. For other reasons there is
  // no such context to list, and the length tests guard the subtraction and the index below.
  if (notFound.why != CosNaming::NamingContext::missing_node || rest == 0 || rest > full.length()) {
    return {};
  }
  const CosNaming::Name found = RTC::CorbaNaming::leadingPart(full, full.length() - rest);
  const std::string context = found.length() == 0 ? "" : RTC::CorbaNaming::toString(found);
  CosNaming::Name missing;
  missing.length(1);
  missing[0] = notFound.rest_of_name[0];
  std::vector<std::string> names;
  try {
    const std::string prefix = context.empty() ? "" : context + "/";
    for (const auto& binding : naming.listRecursive(context.c_str())) {
      // substr() throws when its start lies beyond the end, so the start is limited to the length
      // of the path. The prefix itself is compared on the next line.
      const std::string name = binding.path.substr(std::min(prefix.size(), binding.path.size()));
      // Keeps just the direct children of the context. With prefix "a.host_cxt/",
      // "a.host_cxt/b.rtc" yields "b.rtc", while "a.host_cxt/m/b.rtc" leaves two name parts and is
      // dropped. Counting parts with toName() rather than looking for '/' keeps names with an
      // escaped slash.
      if (binding.path.compare(0, prefix.size(), prefix) == 0 && !name.empty() &&
          RTC::CorbaNaming::toName(name.c_str()).length() == 1) {
        names.push_back(name);
      }
    }
  } catch (const CORBA::Exception&) {
    // The hint is an extra to an error that is already being reported, so a failed listing drops
    // the hint and leaves that error as it is.
    return {};
  }
  if (names.empty()) {
    return "; nothing is bound there";
  }
  // Sorting makes the shortened list repeatable and decides which name wins below when several
  // share the id. The search for a close name covers all names, including those cut from the list.
  std::sort(names.begin(), names.end());
  std::string hint = "; bound there: ";
  for (std::size_t i = 0; i < names.size() && i < ShownNames; ++i) {
    hint += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > ShownNames) {
    hint += ", ... (" + std::to_string(names.size()) + " in all)";
  }
  // The same id with another kind ("Tolvan0" for "Tolvan0.rtc") is the likeliest slip.
  std::string closest;
  for (const std::string& name : names) {
    if (RTC::CorbaNaming::toName(name.c_str())[0].id.in() == std::string(missing[0].id.in())) {
      closest = name;
      break;
    }
  }
  if (closest.empty()) {
    closest = coil::closestMatch(RTC::CorbaNaming::toString(missing), names);
  }
  if (!closest.empty()) {
    hint += " (did you mean '" + closest + "'?)";
  }
  return hint;
}

// The host part of a "host[:port]" name server, without IPv6 brackets.
std::string hostOf(const std::string& server) {
  if (!server.empty() && server.front() == '[') {
    // For "[::1]:2809" the bracket closes at index 4, so 3 characters from index 1 give "::1".
    return server.substr(1, server.find(']') - 1);
  }
  const auto colon = server.find(':');
  return server.substr(0, colon);
}

// What stands in the way of looking up the name server's host name, or nothing.
std::string hostLookupProblem(const std::string& server) {
  if (server.find(':') != server.rfind(':') || server.rfind("corba", 0) == 0) {
    return {};  // an IPv6 address or a URL: nothing to look up
  }
  const std::string host = hostOf(server);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) {
    ::freeaddrinfo(found);
  }
  // Other results, success included, leave the text empty, and unreachableText() then reports the
  // server as unreachable with the ORB's reason.
  if (rc == EAI_NONAME || rc == EAI_NODATA) {
    return "is not known (check the spelling)";
  }
  // No resolver answers (no network, a namespace without DNS): the name may be right.
  if (rc == EAI_AGAIN || rc == EAI_FAIL) {
    return std::string("could not be looked up (") + ::gai_strerror(rc) + ")";
  }
  return {};
}

// Why a name server could not be used, in words a person can act on.
std::string unreachableText(const std::string& server, const std::string& why) {
  const std::string problem = hostLookupProblem(server);
  if (!problem.empty()) {
    return "the host name '" + hostOf(server) + "' " + problem;
  }
  return "unreachable" + (why.empty() ? std::string() : " (" + why + ")");
}

}  // namespace

std::string nameServerWithPort(const std::string& server) {
  constexpr const char* DefaultPort = ":2809";
  if (server.empty() || isObjectUrl(server)) {
    return server;
  }
  // An address in brackets contains colons of its own, so a port is recognised by "]:" instead:
  // "[::1]" becomes "[::1]:2809" and "[::1]:3000" stays.
  if (server.front() == '[') {
    return server.find("]:") == std::string::npos ? server + DefaultPort : server;
  }
  const auto colon = server.find(':');
  if (colon == std::string::npos) {
    return server + DefaultPort;
  }
  // Two colons or more without brackets: an IPv6 address alone.
  return colon != server.rfind(':') ? "[" + server + "]" + DefaultPort : server;
}

std::string TargetAddress::describe() const {
  if (isUrl()) {
    return url.size() <= ShownUrlLength ? url : url.substr(0, ShownUrlLength) + "...";
  }
  return nameServer.empty() ? path : nameServer + "/" + path;
}

// Works on the text alone, with no remote call. Either url is set, or path is set and nameServer
// may be; the resolver relies on this split through isUrl().
TargetAddress parseTarget(const std::string& text) {
  TargetAddress address;
  address.text = text;
  if (text.empty()) {
    throw TargetError("empty target");
  }
  if (isObjectUrl(text)) {
    address.url = text;
    return address;
  }
  std::string rest = text;
  // For a text of slashes alone the search gives npos, which erases everything, and the empty path
  // is rejected further down.
  rest.erase(0, rest.find_first_not_of('/'));
  const auto slash = unescapedSlash(rest, false);
  const std::string first = rest.substr(0, slash);
  // Just the first segment can name a server: "localhost:2809/Tolvan0.rtc" gives server
  // "localhost:2809" and path "Tolvan0.rtc", while in "a.host_cxt/b:c" the colon stays part of the
  // path.
  if (first.find(':') != std::string::npos) {
    const std::string afterColon = first.substr(first.rfind(':') + 1);
    // "Tolvan0.rtc:in" has no slash and no number after its colon, so it gets this clearer message
    // before checkNameServer() can complain about a bad port. "localhost:2809" passes on and fails
    // below for want of a path.
    if (slash == std::string::npos && first.front() != '[' &&
        afterColon.find_first_not_of("0123456789") != std::string::npos) {
      throw TargetError("'" + text + "' looks like TARGET:PORT, where a TARGET belongs (" +
                        first.substr(0, first.rfind(':')) + ")");
    }
    checkNameServer(first, text);
    if (slash == std::string::npos || slash + 1 == rest.size()) {
      throw TargetError("'" + text + "': no naming path after the name server '" + first + "'");
    }
    address.nameServer = first;
    rest = rest.substr(slash + 1);
  }
  if (rest.empty()) {
    throw TargetError("'" + text + "': empty naming path");
  }
  try {
    // Called for its InvalidName exception; the parsed name is discarded. resolve() parses the
    // same path again while handling NotFound, where an InvalidName would escape as something
    // other than a TargetError.
    RTC::CorbaNaming::toName(rest.c_str());
  } catch (const CosNaming::NamingContext::InvalidName&) {
    throw TargetError("'" + text + "': invalid naming path '" + rest +
                      "' (expected id.kind parts separated by '/')");
  }
  address.path = rest;
  return address;
}

PortArgument splitPortArgument(const std::string& text) {
  // start is the first position where the port's colon may stand. In
  // "localhost:2809/Tolvan0.rtc:in" the last slash is at 14, so start is 15 and the colon at 26 is
  // accepted. Without ":in" the last colon is at 9, before start, and the argument is refused.
  std::size_t start = 0;
  if (hasPrefixNoCase(text, IorPrefix)) {
    start = std::string(IorPrefix).size();
  } else if (isObjectUrl(text)) {
    const auto slash = text.rfind('/');
    const auto hash = text.find('#');
    // A corbaname URL can have slashes on both sides of its '#', so the later of the two positions
    // counts.
    for (auto pos : {slash, hash}) {
      if (pos != std::string::npos) {
        start = std::max(start, pos + 1);
      }
    }
  } else {
    const auto slash = unescapedSlash(text, true);
    start = slash == std::string::npos ? 0 : slash + 1;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon < start) {
    throw TargetError("'" + text + "': expected TARGET:PORT");
  }
  PortArgument result{text.substr(0, colon), text.substr(colon + 1)};
  if (result.port.empty()) {
    throw TargetError("'" + text + "': no port name after ':'");
  }
  if (result.target.empty()) {
    throw TargetError("'" + text + "': no target before ':'");
  }
  return result;
}

bool portNameMatches(const std::string& profileName, const std::string& instanceName,
                     const std::string& wanted) {
  // Without this test an empty name would match a port whose profile name is empty or ends at its
  // first dot.
  if (wanted.empty()) {
    return false;
  }
  if (profileName == wanted) {
    return true;
  }
  // Either side may carry the instance name: with instance "Tolvan0", profile "Tolvan0.in" answers
  // to "in", and profile "in" answers to "Tolvan0.in".
  if (!instanceName.empty() &&
      (profileName == instanceName + "." + wanted || wanted == instanceName + "." + profileName)) {
    return true;
  }
  // Peers strip "<instance>." and match the rest; the instance name holds no '.'.
  const auto dot = profileName.find('.');
  // Cuts at the first dot, so "Tolvan0.a.b" answers to "a.b" but not to "b". The text before the
  // dot is not compared with the instance name.
  return dot != std::string::npos && profileName.compare(dot + 1, std::string::npos, wanted) == 0;
}

TargetResolver::TargetResolver(CORBA::ORB_ptr orb, std::vector<std::string> nameServers)
    : m_orb(CORBA::ORB::_duplicate(orb)), m_nameServers(std::move(nameServers)) {}

RTC::CorbaNaming* TargetResolver::tryNaming(const std::string& server, std::string& why) {
  // Clients are kept under the exact server text, so "host" and "host:2809" get one each. The
  // returned pointer belongs to this map, whose entries are not removed while the resolver lives.
  auto& slot = m_naming[server];
  if (!slot) {
    slot = std::make_unique<RTC::CorbaNaming>(m_orb.in(), server.c_str());
  }
  // A client whose init() failed stays in the map uninitialised, so the next call for that server
  // tries again. A program that polls can thus find a server that started later.
  if (!slot->isInitialized() && !slot->init(&why)) {
    return nullptr;
  }
  return slot.get();
}

RTC::CorbaNaming& TargetResolver::naming(const std::string& server) {
  std::string why;
  RTC::CorbaNaming* ns = tryNaming(server, why);
  if (ns == nullptr) {
    const std::string text = unreachableText(server, why);
    throw TargetError("name server " + server +
                      (text.rfind("unreachable", 0) == 0 ? " is " : ": ") + text);
  }
  return *ns;
}

// Borrows object and returns a new reference that the caller must release.
RTC::RTObject_ptr TargetResolver::narrowLive(CORBA::Object_ptr object, const std::string& where) {
  if (CORBA::is_nil(object)) {
    throw TargetError(where + ": bound to a nil reference");
  }
  try {
    // A name server keeps a binding after its process has gone, so the object itself is asked. A
    // TargetError thrown here is not a CORBA::SystemException and passes the handler below.
    if (object->_non_existent()) {
      throw TargetError(where + ": the object no longer exists (a dead entry)");
    }
  } catch (const CORBA::SystemException& e) {
    // The addresses come from the reference itself, so a reason can be found even though the
    // object does not answer.
    const std::string reason = unreachableReason(publishedAddresses(m_orb.in(), object));
    if (!reason.empty()) {
      throw TargetError(where + ": bound, but " + reason);
    }
    throw TargetError(where + ": does not answer (" + exceptionName(e) + "), a dead entry?");
  }
  RTC::RTObject_var component;
  try {
    component = RTC::RTObject::_narrow(object);
  } catch (const CORBA::SystemException& e) {
    throw TargetError(where + ": cannot tell whether it is a component (" + exceptionName(e) + ")");
  }
  if (CORBA::is_nil(component)) {
    throw TargetError(where + ": not a component (no RTC::RTObject)");
  }
  // Hands the reference over; returning the plain pointer would leave the caller with one that the
  // _var releases on return.
  return component._retn();
}

std::vector<std::string> TargetResolver::hostContextMatches(const RTC::CorbaNaming& naming,
                                                            const std::string& path) {
  constexpr const char* HostContextKind = "host_cxt";
  std::vector<std::string> matches;
  std::vector<RTC::CorbaNaming::Binding> bindings;
  try {
    bindings = naming.listRecursive("");
  } catch (const CORBA::Exception&) {
    // The callers treat a failed listing like no match: resolve() then reports the ordinary
    // not-found error.
    return matches;
  }
  for (const auto& binding : bindings) {
    // The prefix is the first segment with its slash. For path "Tolvan0.rtc", binding
    // "h1.host_cxt/Tolvan0.rtc" splits into "h1.host_cxt/" and an equal rest. A binding at the
    // root has no slash, so npos + 1 wraps to 0 and the prefix is empty.
    const std::string prefix = binding.path.substr(0, binding.path.find('/') + 1);
    if (binding.isContext || prefix.empty() || prefix.size() == binding.path.size() ||
        binding.path.compare(prefix.size(), std::string::npos, path) != 0) {
      continue;
    }
    const std::string contextPath = prefix.substr(0, prefix.size() - 1);
    const CosNaming::Name context = RTC::CorbaNaming::toName(contextPath.c_str());
    // A match under another kind of context is left out, since a short path stands for a component
    // below a host context.
    if (context.length() == 1 && std::string(context[0].kind.in()) == HostContextKind) {
      matches.push_back(binding.path);
    }
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

RTC::RTObject_ptr TargetResolver::resolve(const TargetAddress& target, TargetUse use) {
  // A URL names its object directly, so no name server is asked and the first failure is final.
  if (target.isUrl()) {
    CORBA::Object_var object;
    try {
      object = m_orb->string_to_object(target.url.c_str());
    } catch (const CORBA::Exception& e) {
      throw TargetError("'" + target.describe() + "' is not a usable object reference (" +
                        exceptionName(e) + ")");
    }
    return narrowLive(object, target.describe());
  }

  const std::vector<std::string> servers =
      target.nameServer.empty() ? m_nameServers : std::vector<std::string>{target.nameServer};
  if (servers.empty()) {
    throw TargetError("no name server to look up '" + target.path +
                      "' (corba.nameservers is empty; use --nameserver)");
  }
  // The first server that leads to a live component wins. A failure on one server, dead entries
  // included, is collected here, and all of them are thrown together once the list is exhausted.
  std::string failures;
  for (const auto& server : servers) {
    const std::string where = target.path + " on name server " + server;
    try {
      std::string why;
      RTC::CorbaNaming* ns = tryNaming(server, why);
      if (ns == nullptr) {
        throw TargetError(where + ": " + unreachableText(server, why));
      }
      CORBA::Object_var object;
      try {
        object = ns->resolve(target.path.c_str());
      } catch (const CosNaming::NamingContext::NotFound& e) {
        // The whole path being left over means that not even its first part was found. If
        // "a.host_cxt" resolved and "b.rtc" below it did not, the path was already a full one and
        // is not looked for in other hosts.
        const bool missingAtRoot =
            e.why == CosNaming::NamingContext::missing_node &&
            e.rest_of_name.length() == RTC::CorbaNaming::toName(target.path.c_str()).length();
        const std::vector<std::string> matches =
            missingAtRoot ? hostContextMatches(*ns, target.path) : std::vector<std::string>{};
        if (matches.size() == 1 && use == TargetUse::Read) {
          if (m_notes != nullptr) {
            *m_notes << m_program << ": " << target.path << " is not bound at the root of "
                     << server << "; taking " << matches[0] << '\n';
          }
          TargetAddress full = target;
          full.path = matches[0];
          // Pins the second lookup to the server where the match was found; otherwise it would run
          // through the whole list again.
          full.nameServer = server;
          return resolve(full, use);
        }
        std::string found;
        for (const std::string& match : matches) {
          found += (found.empty() ? "" : ", ") + match;
        }
        if (matches.size() == 1) {
          // This ends the turn of this server alone. The outer handler collects the error, and a
          // later server that has the path at its root can still satisfy the command.
          throw TargetError(where + ": not bound at the root; it is bound as " + matches[0] +
                            ": give that full path, as this command changes the component");
        }
        if (!matches.empty()) {
          throw TargetError(where + ": not bound at the root; it is bound in several host "
                            "contexts: " + found + " (give one of these paths)");
        }
        throw TargetError(where + ": " + describeNotFound(target.path, e) +
                          boundHint(*ns, target.path, e));
      } catch (const CORBA::Exception& e) {
        throw TargetError(where + ": lookup failed (" + exceptionName(e) + ")");
      }
      return narrowLive(object, where);
    } catch (const TargetError& e) {
      // Receives the errors thrown inside the inner handlers and by the recursive call as well,
      // since this try block encloses them.
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  throw TargetError(failures);
}

namespace {

// Whether object is a live component: Live with it set, or Dead with the reason.
ProbeResult probeObject(CORBA::ORB_ptr orb, CORBA::Object_ptr object) {
  ProbeResult result;
  result.presence = Presence::Dead;
  if (CORBA::is_nil(object)) {
    result.detail = "bound to a nil reference";
    return result;
  }
  try {
    if (object->_non_existent()) {
      result.detail = "the object no longer exists";
      return result;
    }
    // component stays nil unless the narrowing succeeds, and presence turns Live after the nil
    // test below.
    result.component = RTC::RTObject::_narrow(object);
  } catch (const CORBA::SystemException& e) {
    const std::string reason = unreachableReason(publishedAddresses(orb, object));
    result.detail = reason.empty() ? "does not answer (" + exceptionName(e) + ")" : reason;
    return result;
  }
  if (CORBA::is_nil(result.component)) {
    result.detail = "not a component";
    return result;
  }
  result.presence = Presence::Live;
  return result;
}

}  // namespace

ProbeResult TargetResolver::probe(const TargetAddress& target) {
  if (target.isUrl()) {
    CORBA::Object_var object;
    try {
      object = m_orb->string_to_object(target.url.c_str());
    } catch (const CORBA::Exception& e) {
      // A URL that cannot be turned into a reference has no object to ask, so it counts as
      // NotBound with the exception as the detail.
      return {Presence::NotBound, RTC::RTObject::_nil(), exceptionName(e)};
    }
    return probeObject(m_orb.in(), object);
  }
  const std::vector<std::string> servers =
      target.nameServer.empty() ? m_nameServers : std::vector<std::string>{target.nameServer};
  // found holds the strongest answer so far: Dead outranks NotBound, which outranks Unreachable,
  // and Live returns at once. If the first server lacks the path and the second is down, the
  // result is NotBound; if the first has a dead entry and the second lacks the path, it stays
  // Dead.
  ProbeResult found{Presence::Unreachable, RTC::RTObject::_nil(), "no name server"};
  for (const auto& server : servers) {
    std::string why;
    RTC::CorbaNaming* ns = tryNaming(server, why);
    if (ns == nullptr) {
      // Once a server has given an answer, a later one that is down must not replace it. The test
      // also spares the host name lookup in that case.
      if (found.presence == Presence::Unreachable) {
        found.detail = "name server " + server + " " + unreachableText(server, why);
      }
      continue;
    }
    std::string path = target.path;
    CORBA::Object_var object;
    try {
      object = ns->resolve(path.c_str());
    } catch (const CosNaming::NamingContext::NotFound&) {
      const std::vector<std::string> matches = hostContextMatches(*ns, path);
      if (matches.size() != 1) {
        // A default ProbeResult is NotBound with no detail, which also clears the text of a server
        // that failed earlier.
        found = found.presence == Presence::Dead ? found : ProbeResult{};
        continue;
      }
      try {
        object = ns->resolve(matches[0].c_str());
      } catch (const CORBA::Exception&) {
        found = found.presence == Presence::Dead ? found : ProbeResult{};
        continue;
      }
    } catch (const CORBA::Exception& e) {
      if (found.presence == Presence::Unreachable) {
        found.detail = "name server " + server + ": lookup failed (" + exceptionName(e) + ")";
      }
      continue;
    }
    ProbeResult result = probeObject(m_orb.in(), object);
    if (result.presence == Presence::Live) {
      return result;
    }
    // Reached with Dead alone, so it may replace whatever was found before; among several dead
    // entries the last one is reported.
    found = std::move(result);
  }
  return found;
}

FoundPort findPort(RTC::RTObject_ptr component, const std::string& name,
                   const std::string& targetText) {
  // The calls to the component and its ports are remote, and their CORBA exceptions pass to the
  // caller unchanged. Profiles are read one by one until a name matches, so a match early in the
  // list costs fewer calls.
  RTC::ComponentProfile_var profile = component->get_component_profile();
  const std::string instance(profile->instance_name.in());
  RTC::PortServiceList_var ports = component->get_ports();
  std::string names;
  std::vector<std::string> candidates;
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortService_ptr port = ports[i];
    if (CORBA::is_nil(port)) {
      continue;
    }
    FoundPort found;
    found.profile = port->get_port_profile();
    const std::string portName(found.profile->name.in());
    if (portNameMatches(portName, instance, name)) {
      // port is borrowed from the sequence, which is freed on return, so the result needs its own
      // reference.
      found.port = RTC::PortService::_duplicate(port);
      return found;
    }
    names += (names.empty() ? "" : ", ") + portName;
    // People type the short name ("messge" for "message"), or the full one.
    candidates.push_back(portName);
    // For "Tolvan0.message" both that name and "message" become candidates, so a slip in either
    // form is compared with a name of its own kind. The list shown to the user keeps the full
    // name.
    const std::string prefix = instance + ".";
    if (!instance.empty() && portName.compare(0, prefix.size(), prefix) == 0) {
      candidates.push_back(portName.substr(prefix.size()));
    }
  }
  const std::string nearest = coil::closestMatch(name, candidates);
  throw TargetError(
      targetText + " has no port '" + name + "'" +
      (names.empty() ? std::string(" (it has no ports)") : " (ports: " + names + ")") +
      (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"));
}

std::string exceptionName(const CORBA::Exception& error) {
  // System exceptions have a minor code that can tell causes apart within one exception type, so
  // its text is preferred. It can be null for a code the ORB does not know, and then the plain
  // exception name is used.
  if (const auto* system = CORBA::SystemException::_downcast(&error)) {
    const char* minor = system->NP_minorString();
    if (minor != nullptr && *minor != '\0') {
      return minor;
    }
  }
  return error._name();
}

}  // namespace tolvan::tools
