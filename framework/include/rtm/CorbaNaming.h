// SPDX-License-Identifier: Apache-2.0
// A client of one naming service: string names, recursive bind, and a recursive listing.
#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

#include <string>
#include <vector>

namespace RTC {

/// A naming-service client on an ORB the caller owns.
///
/// Names are written in the stringified form "a.host_cxt/b.rtc": components separated by '/',
/// id and kind separated by the last '.', with '\' escaping '.', '/' and '\'. Every remote
/// operation throws what the naming service throws (CosNaming::NamingContext::NotFound,
/// CannotProceed, InvalidName, AlreadyBound, or a CORBA::SystemException), and
/// CORBA::BAD_INV_ORDER before a successful init(). Thread-compatible: after init(), the const
/// operations may run on several threads at once.
class CorbaNaming {
public:
  /// The port of a name server given without one.
  static constexpr int DefaultPort = 2809;

  /// One entry found by listRecursive().
  struct Binding {
    std::string path;          ///< full stringified name from the root context
    std::string id;            ///< id of the last component
    std::string kind;          ///< kind of the last component
    bool isContext = false;    ///< bound as a naming context
    CORBA::Object_var object;  ///< the bound object (a context when isContext)
  };

  /// A client of nameServer: "host[:port]", "[ipv6]:port", or a full "corbaloc:"/"corbaname:"
  /// URL. Contacts nothing until init().
  CorbaNaming(CORBA::ORB_ptr orb, const char* nameServer);

  /// Resolves and checks the root context; false (never a throw) if the server cannot be
  /// reached or is no naming service, with the reason in *why when given.
  bool init(std::string* why = nullptr);
  /// Whether the last init() succeeded.
  bool isInitialized() const { return !CORBA::is_nil(m_root); }

  /// "a.host_cxt/b.rtc" → [{a, host_cxt}, {b, rtc}]; throws InvalidName for an empty name, an
  /// empty component or a bad escape.
  static CosNaming::Name toName(const char* path);
  /// The inverse of toName(), escaping '.', '/' and '\' in ids and kinds.
  static std::string toString(const CosNaming::Name& name);
  /// The first count components of name (count at most its length).
  static CosNaming::Name leadingPart(const CosNaming::Name& name, CORBA::ULong count);

  /// Binds obj at name, replacing what is bound there and making missing intermediate contexts;
  /// a context made at the same moment by another client is used, not an error.
  void rebindRecursive(const CosNaming::Name& name, CORBA::Object_ptr obj) const;
  /// rebindRecursive(toName(path), obj).
  void rebindByString(const char* path, CORBA::Object_ptr obj) const;
  /// The object bound at path; the caller owns the returned reference.
  CORBA::Object_ptr resolve(const char* path) const;
  /// Removes the binding at path only; intermediate contexts stay, as other names may share them.
  void unbind(const char* path) const;
  /// Every binding below the context at path ("" is the root), depth first, a context before
  /// its contents. A binding that vanishes during the walk is left out; a sub-context that
  /// cannot be listed is reported but not entered, and one that is its own ancestor is not
  /// entered again. A path bound to an object that is no context throws NotFound(not_context),
  /// or the CORBA::SystemException of asking it when that object cannot be reached.
  std::vector<Binding> listRecursive(const char* path = "") const;

  /// The server as given: "host:port", or the URL when one was given.
  std::string address() const { return m_address; }
  /// The URL init() resolves, empty if the server string could not be understood.
  std::string url() const { return m_url; }
  /// The root context; nil before a successful init(). Not owned by the caller.
  CosNaming::NamingContext_ptr rootContext() const { return m_root.in(); }

private:
  CosNaming::NamingContext_ptr root() const;
  void listInto(CosNaming::NamingContext_ptr context, const CosNaming::Name& prefix,
                std::vector<CosNaming::NamingContext_var>& ancestors,
                std::vector<Binding>& out) const;

  CORBA::ORB_var m_orb;
  std::string m_address;
  std::string m_url;
  CosNaming::NamingContext_var m_root;
};

}  // namespace RTC
