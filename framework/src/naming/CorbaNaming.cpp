// SPDX-License-Identifier: Apache-2.0
// Naming-service client: name syntax, recursive bind and listing; see rtm/CorbaNaming.h.
#include "rtm/CorbaNaming.h"

#include <coil/stringutil.h>

#include <cctype>
#include <string_view>

namespace RTC {
namespace {

using NamingContext = CosNaming::NamingContext;

// The batch size peers use, so that a server sees the same traffic from us as from them.
constexpr CORBA::ULong ListBatch = 100;
// Bounds a walk through a naming graph whose cycles go through more than one context.
constexpr std::size_t MaxContextDepth = 32;
// Rounds beyond the name's depth, for contexts that other clients remove while we bind; a name
// that keeps losing that race is someone else's fight.
constexpr CORBA::ULong ExtraBindRounds = 3;
constexpr int MaxPort = 65535;

// "" for the default port, else the digits; false if it is not a port number.
bool parsePort(std::string_view text, int& port) {
  if (text.empty()) {
    port = CorbaNaming::DefaultPort;
    return true;
  }
  port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
    port = port * 10 + (c - '0');
    if (port > MaxPort) {
      return false;
    }
  }
  return port > 0;
}

CosNaming::Name single(const CosNaming::NameComponent& component) {
  CosNaming::Name name;
  name.length(1);
  name[0] = component;
  return name;
}

CosNaming::Name appended(const CosNaming::Name& prefix, const CosNaming::NameComponent& last) {
  CosNaming::Name name(prefix);
  name.length(prefix.length() + 1);
  name[prefix.length()] = last;
  return name;
}

void appendEscaped(std::string& out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.' || *p == '/' || *p == '\\') {
      out += '\\';
    }
    out += *p;
  }
}

/// Calls destroy() on a binding iterator however the listing ends, so the server can free it.
class IteratorGuard {
public:
  explicit IteratorGuard(CosNaming::BindingIterator_ptr it) : m_it(it) {}
  ~IteratorGuard() {
    if (CORBA::is_nil(m_it)) {
      return;
    }
    try {
      m_it->destroy();
    } catch (const CORBA::Exception&) {
      // The server reclaims iterators of vanished clients itself; nothing more to do here.
    }
  }
  IteratorGuard(const IteratorGuard&) = delete;
  IteratorGuard& operator=(const IteratorGuard&) = delete;

private:
  CosNaming::BindingIterator_ptr m_it;
};

}  // namespace

CorbaNaming::CorbaNaming(CORBA::ORB_ptr orb, const char* nameServer)
    : m_orb(CORBA::ORB::_duplicate(orb)) {
  const std::string trimmed = coil::trim(nameServer != nullptr ? nameServer : "");
  const std::string_view given = trimmed;
  if (coil::startsWith(given, "corbaloc:") || coil::startsWith(given, "corbaname:")) {
    m_address = std::string(given);
    m_url = m_address;
    return;
  }
  std::string_view host = given;
  std::string_view port;
  if (coil::startsWith(given, "[")) {
    const std::size_t close = given.find(']');
    if (close == std::string_view::npos) {
      m_address = std::string(given);
      return;
    }
    host = given.substr(0, close + 1);
    std::string_view rest = given.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      m_address = std::string(given);
      return;
    }
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const std::size_t colon = given.find(':'); colon != std::string_view::npos) {
    host = given.substr(0, colon);
    port = given.substr(colon + 1);
  }
  int portNumber = 0;
  if (host.empty() || !parsePort(port, portNumber)) {
    m_address = std::string(given);
    return;
  }
  m_address = std::string(host) + ":" + std::to_string(portNumber);
  m_url = "corbaloc::" + m_address + "/NameService";
}

bool CorbaNaming::init(std::string* why) {
  m_root = NamingContext::_nil();
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) {
      *why = reason;
    }
    return false;
  };
  if (m_url.empty()) {
    return fail("'" + m_address + "' is not host[:port] or a corbaloc/corbaname URL");
  }
  try {
    CORBA::Object_var obj = m_orb->string_to_object(m_url.c_str());
    CosNaming::NamingContext_var context = NamingContext::_narrow(obj);
    if (CORBA::is_nil(context)) {
      return fail(m_url + " is not a naming context");
    }
    // A narrow may be answered from the reference alone; ask the server, so that init() means
    // it is there.
    if (context->_non_existent()) {
      return fail(m_url + " does not exist");
    }
    m_root = context._retn();
    return true;
  } catch (const CORBA::TRANSIENT&) {
    return fail(m_url + " unreachable (TRANSIENT)");
  } catch (const CORBA::COMM_FAILURE&) {
    return fail(m_url + " unreachable (COMM_FAILURE)");
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return fail(m_url + " does not exist (OBJECT_NOT_EXIST)");
  } catch (const CORBA::SystemException& e) {
    return fail(m_url + " failed (" + e._name() + ")");
  } catch (const CORBA::Exception& e) {
    return fail(m_url + " failed (" + e._name() + ")");
  }
}

CosNaming::Name CorbaNaming::toName(const char* path) {
  if (path == nullptr || *path == '\0') {
    throw NamingContext::InvalidName();
  }
  CosNaming::Name name;
  std::string text;
  std::size_t lastDot = std::string::npos;
  bool componentEmpty = true;
  auto finish = [&] {
    if (componentEmpty) {
      throw NamingContext::InvalidName();
    }
    CosNaming::NameComponent component;
    if (lastDot == std::string::npos) {
      component.id = text.c_str();
      component.kind = "";
    } else {
      component.id = text.substr(0, lastDot).c_str();
      component.kind = text.substr(lastDot + 1).c_str();
    }
    name.length(name.length() + 1);
    name[name.length() - 1] = component;
    text.clear();
    lastDot = std::string::npos;
    componentEmpty = true;
  };
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') {
      finish();
      continue;
    }
    componentEmpty = false;
    if (*p == '\\') {
      const char next = *(p + 1);
      if (next != '.' && next != '/' && next != '\\') {
        throw NamingContext::InvalidName();
      }
      text += next;
      ++p;
    } else {
      if (*p == '.') {
        lastDot = text.size();
      }
      text += *p;
    }
  }
  finish();
  return name;
}

std::string CorbaNaming::toString(const CosNaming::Name& name) {
  std::string out;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i > 0) {
      out += '/';
    }
    const char* id = name[i].id;
    const char* kind = name[i].kind;
    appendEscaped(out, id);
    // An empty id needs the dot even with an empty kind: "." is the component ("", "").
    if (*kind != '\0' || *id == '\0') {
      out += '.';
      appendEscaped(out, kind);
    }
  }
  return out;
}

CosNaming::Name CorbaNaming::leadingPart(const CosNaming::Name& name, CORBA::ULong count) {
  CosNaming::Name part;
  part.length(count);
  for (CORBA::ULong i = 0; i < count; ++i) {
    part[i] = name[i];
  }
  return part;
}

CosNaming::NamingContext_ptr CorbaNaming::root() const {
  if (CORBA::is_nil(m_root)) {
    throw CORBA::BAD_INV_ORDER();
  }
  return m_root.in();
}

void CorbaNaming::rebindRecursive(const CosNaming::Name& name, CORBA::Object_ptr obj) const {
  if (name.length() == 0) {
    throw NamingContext::InvalidName();
  }
  NamingContext::_ptr_type rootContext = root();
  // The server walks the name itself and knows each binding's type, so no bound object is ever
  // asked whether it is a context. Each failed round makes one missing context (or finds that
  // another client just made it), so the rounds are bounded by the name's depth.
  const CORBA::ULong rounds = name.length() + ExtraBindRounds;
  for (CORBA::ULong round = 0; round < rounds; ++round) {
    CORBA::ULong missing = 0;
    try {
      rootContext->rebind(name, obj);
      return;
    } catch (const NamingContext::NotFound& e) {
      // rest_of_name starts at the first missing component; the leaf is never the missing one.
      if (e.why != NamingContext::missing_node || e.rest_of_name.length() < 2 ||
          e.rest_of_name.length() > name.length()) {
        throw;
      }
      missing = name.length() - e.rest_of_name.length();
    }
    try {
      CosNaming::NamingContext_var made =
          rootContext->bind_new_context(CorbaNaming::leadingPart(name, missing + 1));
    } catch (const NamingContext::AlreadyBound&) {
      // Another client made it since our rebind: use theirs.
    } catch (const NamingContext::NotFound& e) {
      // Another client removed a context above it: the next round finds out what is missing.
      if (e.why != NamingContext::missing_node) {
        throw;
      }
    }
  }
  throw NamingContext::CannotProceed(rootContext, name);
}

void CorbaNaming::rebindByString(const char* path, CORBA::Object_ptr obj) const {
  rebindRecursive(toName(path), obj);
}

CORBA::Object_ptr CorbaNaming::resolve(const char* path) const {
  return root()->resolve(toName(path));
}

void CorbaNaming::unbind(const char* path) const {
  root()->unbind(toName(path));
}

std::vector<CorbaNaming::Binding> CorbaNaming::listRecursive(const char* path) const {
  CosNaming::Name prefix;
  CosNaming::NamingContext_var start = NamingContext::_duplicate(root());
  if (path != nullptr && *path != '\0') {
    prefix = toName(path);
    CORBA::Object_var obj = start->resolve(prefix);
    start = NamingContext::_narrow(obj);
    if (CORBA::is_nil(start)) {
      throw NamingContext::NotFound(NamingContext::not_context, prefix);
    }
  }
  std::vector<Binding> out;
  std::vector<CosNaming::NamingContext_var> ancestors;
  listInto(start.in(), prefix, ancestors, out);
  return out;
}

void CorbaNaming::listInto(CosNaming::NamingContext_ptr context, const CosNaming::Name& prefix,
                           std::vector<CosNaming::NamingContext_var>& ancestors,
                           std::vector<Binding>& out) const {
  ancestors.push_back(NamingContext::_duplicate(context));

  std::vector<CosNaming::Binding> entries;
  {
    CosNaming::BindingList_var batch;
    CosNaming::BindingIterator_var it;
    context->list(ListBatch, batch.out(), it.out());
    IteratorGuard guard(it.in());
    for (;;) {
      for (CORBA::ULong i = 0; i < batch->length(); ++i) {
        entries.push_back(batch[i]);
      }
      if (CORBA::is_nil(it) || !it->next_n(ListBatch, batch.out())) {
        break;
      }
    }
  }

  for (const CosNaming::Binding& entry : entries) {
    if (entry.binding_name.length() == 0) {
      continue;
    }
    const CosNaming::NameComponent& component = entry.binding_name[0];
    Binding found;
    found.isContext = entry.binding_type == CosNaming::ncontext;
    try {
      found.object = context->resolve(single(component));
    } catch (const NamingContext::NotFound&) {
      continue;  // unbound since the listing
    }
    const CosNaming::Name full = appended(prefix, component);
    found.path = toString(full);
    found.id = static_cast<const char*>(component.id);
    found.kind = static_cast<const char*>(component.kind);
    CosNaming::NamingContext_var child;
    if (found.isContext) {
      try {
        child = NamingContext::_narrow(found.object.in());
      } catch (const CORBA::SystemException&) {
        child = NamingContext::_nil();
      }
    }
    out.push_back(found);

    if (CORBA::is_nil(child) || ancestors.size() >= MaxContextDepth) {
      continue;
    }
    bool cycle = false;
    for (const auto& ancestor : ancestors) {
      cycle = cycle || child->_is_equivalent(ancestor.in());
    }
    if (cycle) {
      continue;
    }
    const std::size_t depth = ancestors.size();
    try {
      listInto(child.in(), full, ancestors, out);
    } catch (const CORBA::SystemException&) {
      // A context served elsewhere may be gone; the rest of this server's names still count.
      ancestors.erase(ancestors.begin() + static_cast<std::ptrdiff_t>(depth), ancestors.end());
    }
  }
  ancestors.pop_back();
}

}  // namespace RTC
