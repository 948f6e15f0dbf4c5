// SPDX-License-Identifier: Apache-2.0
// What the next port of a connect chain may change in the profile it answers with.
#include "port/ConnectorAnswer.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace RTC {
namespace detail {

namespace {

// Marshals both values into memory and compares the octets. The sizes are compared first, so
// memcmp does not read past the shorter buffer.
bool sameEncoding(const CORBA::Any& a, const CORBA::Any& b) {
  cdrMemoryStream left;
  cdrMemoryStream right;
  a >>= left;
  b >>= right;
  return left.bufSize() == right.bufSize() &&
         std::memcmp(left.bufPtr(), right.bufPtr(), left.bufSize()) == 0;
}

// Strings and references compare by what they say: a peer's ORB may marshal either back
// differently (the code set, the profiles of an IOR) without changing it.
bool sameValue(const CORBA::Any& sent, const CORBA::Any& answered) {
  const char* sentText = nullptr;
  // The type of the sent value picks the comparison: once it is a string, an answer of another
  // type is a change, whatever its encoding. The extracted text still belongs to the Any and is
  // not freed here.
  if (sent >>= sentText) {
    const char* answeredText = nullptr;
    return (answered >>= answeredText) && std::strcmp(sentText, answeredText) == 0;
  }
  CORBA::Object_var sentObject;
  // Extraction through to_object hands over a reference of our own, which the _var releases on
  // every return.
  if (sent >>= CORBA::Any::to_object(sentObject.out())) {
    CORBA::Object_var answeredObject;
    if (!(answered >>= CORBA::Any::to_object(answeredObject.out()))) {
      return false;
    }
    // Nil is settled before a method is called on either reference: two nils are equal, a nil and
    // an object are not.
    if (CORBA::is_nil(sentObject) || CORBA::is_nil(answeredObject)) {
      return CORBA::is_nil(sentObject) && CORBA::is_nil(answeredObject);
    }
    return sentObject->_is_equivalent(answeredObject);  // compares the references locally
  }
  return sameEncoding(sent, answered);
}

// Ports are compared by position, so the same ports in another order count as changed: A, B
// answered as B, A is refused.
bool samePorts(const PortServiceList& sent, const PortServiceList& answered) {
  if (sent.length() != answered.length()) {
    return false;
  }
  for (CORBA::ULong i = 0; i < sent.length(); ++i) {
    const bool sentNil = CORBA::is_nil(sent[i]);
    // A nil entry matches only a nil entry, and the second test is reached only when both are nil
    // or both are not.
    if (sentNil != CORBA::is_nil(answered[i]) ||
        (!sentNil && !sent[i]->_is_equivalent(answered[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string checkConnectorAnswer(const ConnectorProfile& request, const ConnectorProfile& answer,
                                 SDOPackage::NVList& added) {
  // Cleared first and filled only after the last check, so a refused answer leaves added empty
  // whatever the caller passed in.
  added.length(0);
  if (std::strcmp(request.connector_id.in(), answer.connector_id.in()) != 0) {
    // The id comes from the peer and may be of any length; at most 64 characters of it go into the
    // message, as with the property names below.
    return "the answer changed the connector id to \"" +
           std::string(answer.connector_id.in()).substr(0, 64) + "\"";
  }
  if (std::strcmp(request.name.in(), answer.name.in()) != 0) {
    return "the answer changed the connector name";
  }
  if (!samePorts(request.ports, answer.ports)) {
    return "the answer changed the port list (" + std::to_string(request.ports.length()) +
           " ports sent, " + std::to_string(answer.ports.length()) + " answered)";
  }
  // A name may repeat in a request; an answer may repeat it with any of the values sent.
  std::unordered_map<std::string_view, std::vector<const CORBA::Any*>> sent;
  for (CORBA::ULong i = 0; i < request.properties.length(); ++i) {
    // Keys and values refer into request without copying, which holds because request is neither
    // changed nor released during the call.
    sent[request.properties[i].name.in()].push_back(&request.properties[i].value);
  }
  std::unordered_set<std::string_view> answeredSent;
  std::unordered_set<std::string_view> addedNames;
  std::vector<CORBA::ULong> addedAt;
  // For a request with a=1, a=2, b=3, the answer a=2, b=3, c=4 is accepted and c is added: one
  // occurrence of a repeated name is enough. a=5 would be a change, and leaving out b a drop.
  for (CORBA::ULong i = 0; i < answer.properties.length(); ++i) {
    const std::string_view name = answer.properties[i].name.in();
    const auto it = sent.find(name);
    if (it == sent.end()) {
      // A new name may come only once, even if both values are the same.
      if (!addedNames.insert(name).second) {
        return "the answer adds property " + std::string(name.substr(0, 64)) + " twice";
      }
      addedAt.push_back(i);
      continue;
    }
    bool same = false;
    for (const CORBA::Any* value : it->second) {
      same = same || sameValue(*value, answer.properties[i].value);
    }
    if (!same) {
      return "the answer changed property " + std::string(name.substr(0, 64));
    }
    answeredSent.insert(name);
  }
  // answeredSent holds only names found in sent, so equal sizes mean that none was dropped. The
  // loop merely finds a name to report; with several dropped, which one comes first is not
  // defined.
  if (answeredSent.size() != sent.size()) {
    for (const auto& entry : sent) {
      if (answeredSent.count(entry.first) == 0) {
        return "the answer dropped property " + std::string(entry.first.substr(0, 64));
      }
    }
  }
  added.length(static_cast<CORBA::ULong>(addedAt.size()));
  for (CORBA::ULong i = 0; i < added.length(); ++i) {
    // Copies the whole property, in the answer's order, so added stays valid after answer is gone.
    added[i] = answer.properties[addedAt[i]];
  }
  return {};
}

}  // namespace detail
}  // namespace RTC
