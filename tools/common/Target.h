// SPDX-License-Identifier: Apache-2.0
// TARGET arguments of the tools: parsing, resolution to a component, and port lookup.
#pragma once

#include <rtm/CorbaNaming.h>
#include <rtm/idl/RTCSkel.h>

#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvan::tools {

/// A target that cannot be parsed, reached or found; what() says which name server and path
/// were tried, without the program name.
class TargetError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A parsed TARGET.
///
/// Forms: "IOR:…", "corbaloc:…", "corbaname:…" (an object URL, used as it is), or
/// "[HOST:PORT/]PATH" where PATH is a naming path such as "myhost.host_cxt/Tolvan0.rtc". A
/// leading segment holding ':' names the name server ("[v6addr]:port" too); otherwise every
/// configured name server is tried in order. A leading '/' is allowed and means the root.
struct TargetAddress {
  std::string text;        ///< as given
  std::string url;         ///< the object URL; empty for a naming path
  std::string nameServer;  ///< "host:port" given in front of the path, else empty
  std::string path;        ///< the naming path, without a leading '/'

  /// Whether this is an object URL rather than a naming path.
  bool isUrl() const { return !url.empty(); }
  /// How the target is named in messages: "server/path", or the URL cut short.
  std::string describe() const;
};

/// Parses TARGET; throws TargetError for an empty target, an empty path or a bad name server.
TargetAddress parseTarget(const std::string& text);

/// A "TARGET:port" argument of rtc-ctl, split.
struct PortArgument {
  std::string target;  ///< the TARGET part
  std::string port;    ///< the port name after the last ':'
};

/// Splits "TARGET:port". The port is after the last ':' of the object part: after "IOR:" for a
/// stringified reference, after the last '/' (or '#' of a corbaname URL) otherwise, so the ':'
/// of a HOST:PORT prefix or of a URL's address is never taken. Throws TargetError when there is
/// no port or the target is empty.
PortArgument splitPortArgument(const std::string& text);

/// Whether a port profile name answers to wanted: the full "<instance>.<port>" name, or the
/// port name with the owning instance's name (or any "<id>.") stripped.
bool portNameMatches(const std::string& profileName, const std::string& instanceName,
                     const std::string& wanted);

/// "host:port" of a name server as the tools name it in a TARGET: "host" gets the default
/// port 2809, a bare IPv6 address brackets too; a URL is left as it is.
std::string nameServerWithPort(const std::string& server);

/// What a command does to the component it names, which decides how a short path is taken.
enum class TargetUse {
  Read,   ///< show, list, watching: a path found in exactly one host context is taken
  Change  ///< anything that changes the component or its connections: the full path is asked
};

/// Whether a target is there, as a script waiting for it asks.
enum class Presence {
  Live,         ///< bound, and the component answers
  Dead,         ///< bound, but the object does not answer (a dead entry) or is no component
  NotBound,     ///< no name server that answered has it
  Unreachable,  ///< no name server answered
};

/// What TargetResolver::probe() found.
struct ProbeResult {
  Presence presence = Presence::NotBound;
  RTC::RTObject_var component;  ///< set when Live
  std::string detail;           ///< why it is Dead or Unreachable, for messages
};

/// Resolves targets to components, keeping one naming client per name server.
///
/// Every remote failure ends in a TargetError naming the server and the path tried; a binding
/// whose object does not answer (a dead entry) counts as not found. A path that is not bound
/// at the root ("Tolvan0.rtc") is looked for in the host contexts ("*.host_cxt/Tolvan0.rtc"):
/// for TargetUse::Read the one match is taken, saying so on notes; several, or any for
/// TargetUse::Change, end in a TargetError that names the full paths.
class TargetResolver {
public:
  /// nameServers: tried in order for a path without a "HOST:PORT/" prefix.
  TargetResolver(CORBA::ORB_ptr orb, std::vector<std::string> nameServers);

  /// The component named by target; the caller owns the reference.
  RTC::RTObject_ptr resolve(const TargetAddress& target, TargetUse use = TargetUse::Change);
  /// Looks for the target without failing: the first live match of the name servers, else
  /// what was found. A short path is looked for as resolve() does with TargetUse::Read.
  ProbeResult probe(const TargetAddress& target);
  /// Where resolve() says which full path it took for a short one; none: said nowhere.
  void setNotes(std::ostream* notes, std::string program) {
    m_notes = notes;
    m_program = std::move(program);
  }
  /// The naming client for a server, initialised; throws TargetError when it is unreachable.
  RTC::CorbaNaming& naming(const std::string& server);
  /// The ORB the references are made with.
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  /// The name servers used for paths without a prefix.
  const std::vector<std::string>& nameServers() const { return m_nameServers; }

private:
  RTC::CorbaNaming* tryNaming(const std::string& server, std::string& why);
  RTC::RTObject_ptr narrowLive(CORBA::Object_ptr object, const std::string& where);
  std::vector<std::string> hostContextMatches(const RTC::CorbaNaming& naming,
                                              const std::string& path);

  CORBA::ORB_var m_orb;
  std::ostream* m_notes = nullptr;
  std::string m_program;
  std::vector<std::string> m_nameServers;
  std::map<std::string, std::unique_ptr<RTC::CorbaNaming>> m_naming;
};

/// A port found on a component, with the profile read while looking for it.
struct FoundPort {
  RTC::PortService_var port;     ///< the port's reference
  RTC::PortProfile_var profile;  ///< its profile as read during the lookup
};

/// Finds the port called name on component; throws TargetError naming the ports it has.
FoundPort findPort(RTC::RTObject_ptr component, const std::string& name,
                   const std::string& targetText);

/// The name of a CORBA exception as a reason ("TRANSIENT", "NotFound").
std::string exceptionName(const CORBA::Exception& error);

}  // namespace tolvan::tools
