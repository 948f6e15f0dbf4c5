// SPDX-License-Identifier: Apache-2.0
// The SDO configuration object: sets of string values, one of them active, and added profiles.
#include "sdo/SdoConfiguration.h"

#include "util/Logger.h"
#include "util/RemoteCallLimit.h"

#include <algorithm>

namespace RTC {
namespace detail {

namespace {

// Serves a CORBA configuration object whose state is a list of named string sets, the id of the
// active one, and the profiles and organizations that peers add. Incoming data is measured against
// the bounds below and sets are converted to the internal form before the mutex is taken; the
// lists are then searched and changed under it. Readers copy out under the same mutex, so a reply
// never shows a half-made change. Sets cross the IDL border through one pair of converters, and
// lookups by id go through one linear search whose result is usable only while the lock is held.
constexpr const char* LogModule = "configuration";

// What peers may store here is bounded, so that they cannot make the component grow without end
// and each list still fits one reply under omniORB's 2 MB message limit: at most 64 sets of 16 KiB
// (1 MiB), 64 service profiles of 8 KiB, 64 organizations.
constexpr std::size_t MaxSets = 64;
// Also caps the list of organizations, which is counted apart from the service profiles.
constexpr std::size_t MaxProfiles = 64;
constexpr std::size_t MaxSetBytes = 16 * 1024;
// Applies to a device profile, a service profile and an organization id alike.
constexpr std::size_t MaxProfileBytes = 8 * 1024;

// Building a std::string from a null pointer is undefined, so a null becomes the empty string and
// later checks need to handle only one kind of missing id.
std::string text(const char* value) {
  return value != nullptr ? value : "";
}

// The size of value as it travels.
template <typename T>
std::size_t encodedSize(const T& value) {
  // Marshalling into memory counts what CDR adds as well as the characters: a string of 2
  // characters takes 7 bytes, 4 for its length, 2 for the text and 1 for the terminator, besides
  // any alignment padding.
  cdrMemoryStream encoded;
  value >>= encoded;
  return encoded.bufSize();
}

// Does not return, so code after a call runs only when the bound was kept. Some callers hold the
// mutex here; their lock_guard releases it as the exception leaves.
[[noreturn]] void refuse(const std::string& why) {
  RTC_LOG_ALIKE(LogLevel::Warn, LogModule, "configuration bound", "refused: " << why);
  throw SDOPackage::InvalidParameter(why.c_str());
}

void checkSetSize(std::size_t bytes) {
  // The bound itself is allowed: 16384 bytes pass, 16385 are refused.
  if (bytes > MaxSetBytes) {
    refuse("a configuration set of " + std::to_string(bytes) + " bytes, more than " +
           std::to_string(MaxSetBytes));
  }
}

void checkProfileSize(const char* what, std::size_t bytes) {
  if (bytes > MaxProfileBytes) {
    refuse(std::string(what) + " of " + std::to_string(bytes) + " bytes, more than " +
           std::to_string(MaxProfileBytes));
  }
}

}  // namespace

SdoConfiguration::SdoConfiguration(const coil::Properties* conf) {
  // The default set is created first, so it exists even with no properties at all.
  m_sets.push_back(SetData{DefaultSetId, "", {}});
  if (conf == nullptr) {
    return;
  }
  for (const std::unique_ptr<coil::Properties>& setNode : conf->getLeaf()) {
    // A node named like the default set adds its values to the set made above instead of creating
    // a second one with the same id.
    SetData* set = findSet(setNode->getName());
    if (set == nullptr) {
      m_sets.push_back(SetData{setNode->getName(), "", {}});
      // The pointer into the vector stays good for the loop below, because nothing is appended to
      // m_sets until the next node looks up its own set.
      set = &m_sets.back();
    }
    for (const std::string& name : setNode->propertyNames()) {
      set->values.emplace_back(name, setNode->getProperty(name));
    }
  }
}

SdoConfiguration::~SdoConfiguration() = default;

CORBA::Boolean SdoConfiguration::set_device_profile(const SDOPackage::DeviceProfile& dProfile) {
  checkProfileSize("a device profile", encodedSize(dProfile));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_deviceProfile = dProfile;
  return true;
}

CORBA::Boolean SdoConfiguration::add_service_profile(const SDOPackage::ServiceProfile& sProfile) {
  // The id is the key for replacing and removing, so a profile without one is turned away before
  // anything is measured or locked.
  const std::string id = text(sProfile.id);
  if (id.empty()) {
    throw SDOPackage::InvalidParameter("a service profile needs an id");
  }
  checkProfileSize("a service profile", encodedSize(sProfile));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (SDOPackage::ServiceProfile& existing : m_serviceProfiles) {
    if (id == text(existing.id)) {
      // Replacing comes before the count check, so a full list of 64 still accepts a new version
      // of a profile it already holds.
      existing = sProfile;
      return true;
    }
  }
  if (m_serviceProfiles.size() >= MaxProfiles) {
    refuse("more than " + std::to_string(MaxProfiles) + " service profiles");
  }
  m_serviceProfiles.push_back(sProfile);
  return true;
}

CORBA::Boolean SdoConfiguration::add_organization(
    SDOPackage::Organization_ptr organization_object) {
  if (CORBA::is_nil(organization_object)) {
    throw SDOPackage::InvalidParameter("nil organization");
  }
  std::string id;
  try {
    // Asked on the ORB thread that serves the caller: an organization that never answers must
    // not keep it.
    RemoteCallLimit limit(RemoteCall::OrganizationId);
    // This remote call is made before the mutex is taken; under the lock, a slow organization
    // would block every other method that needs it.
    CORBA::String_var remoteId = organization_object->get_organization_id();
    id = text(remoteId.in());
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Warn, LogModule, "an organization did not tell its id: " << e._name());
    // Any CORBA failure of the call is reported to the caller as a bad parameter, and the list
    // stays as it was.
    throw SDOPackage::InvalidParameter("the organization does not answer get_organization_id");
  }
  checkProfileSize("an organization id", id.size());
  std::lock_guard<std::mutex> lock(m_mutex);
  for (OrganizationEntry& existing : m_organizations) {
    if (existing.id == id) {
      // The argument still belongs to the caller, so the entry takes its own count on the
      // reference. The newest reference replaces the old one under the same id.
      existing.ref = SDOPackage::Organization::_duplicate(organization_object);
      return true;
    }
  }
  if (m_organizations.size() >= MaxProfiles) {
    refuse("more than " + std::to_string(MaxProfiles) + " organizations");
  }
  m_organizations.push_back(
      OrganizationEntry{id, SDOPackage::Organization::_duplicate(organization_object)});
  return true;
}

CORBA::Boolean SdoConfiguration::remove_service_profile(const char* id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A null id is compared as the empty string, which matches nothing here since adding refuses
  // empty ids.
  auto it =
      std::find_if(m_serviceProfiles.begin(), m_serviceProfiles.end(),
                   [&](const SDOPackage::ServiceProfile& p) { return text(p.id) == text(id); });
  if (it == m_serviceProfiles.end()) {
    throw SDOPackage::InvalidParameter("no such service profile");
  }
  m_serviceProfiles.erase(it);
  return true;
}

CORBA::Boolean SdoConfiguration::remove_organization(const char* organization_id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_organizations.begin(), m_organizations.end(),
                         [&](const OrganizationEntry& o) { return o.id == text(organization_id); });
  if (it == m_organizations.end()) {
    throw SDOPackage::InvalidParameter("no such organization");
  }
  m_organizations.erase(it);
  return true;
}

SDOPackage::ParameterList* SdoConfiguration::get_configuration_parameters() {
  // The caller owns the returned list, so even the empty answer must be a new object and not null.
  return new SDOPackage::ParameterList;
}

SDOPackage::NVList* SdoConfiguration::get_configuration_parameter_values() {
  return new SDOPackage::NVList;
}

CORBA::Any* SdoConfiguration::get_configuration_parameter_value(const char* /*name*/) {
  throw SDOPackage::InvalidParameter("the component has no configuration parameters");
}

CORBA::Boolean SdoConfiguration::set_configuration_parameter(const char* /*name*/,
                                                             const CORBA::Any& /*value*/) {
  throw SDOPackage::InvalidParameter("the component has no configuration parameters");
}

SDOPackage::ConfigurationSetList* SdoConfiguration::get_configuration_sets() {
  // The _var frees the list if a later step throws; _retn gives it up to the caller at the end.
  SDOPackage::ConfigurationSetList_var list = new SDOPackage::ConfigurationSetList;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The length is set under the same lock as the copying, so the indexes of both sequences agree
  // throughout the loop.
  list->length(static_cast<CORBA::ULong>(m_sets.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    toIdl(m_sets[i], list[i]);
  }
  return list._retn();
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_configuration_set(const char* config_id) {
  SDOPackage::ConfigurationSet_var set = new SDOPackage::ConfigurationSet;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The pointer leads into m_sets, so the conversion has to finish before the lock is released.
  const SetData* data = findSet(text(config_id));
  if (data == nullptr) {
    throw SDOPackage::NotAvailable("no such configuration set");
  }
  toIdl(*data, set.inout());
  return set._retn();
}

CORBA::Boolean SdoConfiguration::set_configuration_set_values(
    const SDOPackage::ConfigurationSet& configuration_set) {
  checkSetSize(encodedSize(configuration_set));  // before the merge, which is quadratic
  // Converting may throw on a value that is not a string; at this point nothing has been changed.
  const SetData update = fromIdl(configuration_set);
  std::lock_guard<std::mutex> lock(m_mutex);
  SetData* found = findSet(update.id);
  if (found == nullptr) {
    throw SDOPackage::InvalidParameter("no such configuration set");
  }
  // The merge works on a copy, so a refusal by the size check below leaves the stored set
  // untouched.
  SetData merged = *found;
  SetData* data = &merged;
  for (const auto& [name, value] : update.values) {
    // A structured binding cannot be captured before C++20 (clang refuses it).
    const std::string& wanted = name;
    auto it = std::find_if(data->values.begin(), data->values.end(),
                           [&](const auto& entry) { return entry.first == wanted; });
    // Names that the update leaves out keep their values: a=1, b=2 updated with b=3, c=4 gives
    // a=1, b=3, c=4. If the update repeats a name, its last value wins.
    if (it != data->values.end()) {
      it->second = value;
    } else {
      data->values.emplace_back(name, value);
    }
  }
  // An empty description means no change, so this call cannot clear one.
  if (!update.description.empty()) {
    data->description = update.description;
  }
  // The result is measured again because two parts within the bound can exceed it together: 10 KiB
  // stored plus 10 KiB under new names makes about 20 KiB, over the 16 KiB allowed.
  SDOPackage::ConfigurationSet encoded;
  toIdl(merged, encoded);
  checkSetSize(encodedSize(encoded));
  *found = std::move(merged);
  return true;
}

SDOPackage::ConfigurationSet* SdoConfiguration::get_active_configuration_set() {
  SDOPackage::ConfigurationSet_var set = new SDOPackage::ConfigurationSet;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Activation accepts only ids that exist and removal spares the active set, so a failed lookup
  // is an internal error and not the caller's mistake.
  const SetData* data = findSet(m_activeId);
  if (data == nullptr) {
    throw SDOPackage::InternalError("the active configuration set is missing");
  }
  toIdl(*data, set.inout());
  return set._retn();
}

CORBA::Boolean SdoConfiguration::add_configuration_set(
    const SDOPackage::ConfigurationSet& configuration_set) {
  SetData added = fromIdl(configuration_set);
  if (added.id.empty()) {
    throw SDOPackage::InvalidParameter("a configuration set needs an id");
  }
  checkSetSize(encodedSize(configuration_set));
  std::lock_guard<std::mutex> lock(m_mutex);
  // A taken id is answered with false, not an exception, and the stored set is kept. This is
  // tested before the count, so a duplicate gets the same answer when the list is full.
  if (findSet(added.id) != nullptr) {
    return false;
  }
  if (m_sets.size() >= MaxSets) {
    refuse("more than " + std::to_string(MaxSets) + " configuration sets");
  }
  m_sets.push_back(std::move(added));
  return true;
}

CORBA::Boolean SdoConfiguration::remove_configuration_set(const char* config_id) {
  const std::string id = text(config_id);
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it =
      std::find_if(m_sets.begin(), m_sets.end(), [&](const SetData& set) { return set.id == id; });
  // An unknown id throws, while a known set that must stay gives false below, so callers can tell
  // the two apart.
  if (it == m_sets.end()) {
    throw SDOPackage::InvalidParameter("no such configuration set");
  }
  // Peers rely on "default" being there, and on the active set staying readable.
  if (id == m_activeId || id == DefaultSetId) {
    return false;
  }
  m_sets.erase(it);
  return true;
}

CORBA::Boolean SdoConfiguration::activate_configuration_set(const char* config_id) {
  const std::string id = text(config_id);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Checking and assigning under one lock keeps m_activeId on an existing set; otherwise a removal
  // could slip in between.
  if (findSet(id) == nullptr) {
    throw SDOPackage::InvalidParameter("no such configuration set");
  }
  m_activeId = id;
  return true;
}

bool SdoConfiguration::activate(PortableServer::POA_ptr poa) {
  try {
    CORBA::Object_var obj = m_activation.activate(poa, this);
    SDOPackage::Configuration_var ref = ::SDOPackage::Configuration::_narrow(obj.in());
    // The lock covers only the store, not the ORB calls before it.
    std::lock_guard<std::mutex> lock(m_mutex);
    // _retn passes the count held by ref to m_objref, so no further duplicate is needed.
    m_objref = ref._retn();
    return true;
  } catch (const CORBA::Exception& e) {
    RTC_LOG(LogLevel::Error, LogModule, "cannot activate the configuration object: " << e._name());
    return false;
  }
}

void SdoConfiguration::deactivate() {
  // A non-null result is the text of the failure, which is logged and not passed on to the caller.
  if (const char* failure = m_activation.deactivate()) {
    RTC_LOG(LogLevel::Warn, LogModule, "cannot deactivate the configuration object: " << failure);
  }
}

SDOPackage::Configuration_ptr SdoConfiguration::getObjRef() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The reference is lent, not duplicated: the caller must not release it, and needs its own
  // duplicate to keep it.
  return m_objref.in();
}

std::optional<SDOPackage::DeviceProfile> SdoConfiguration::deviceProfile() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The value is copied before the lock is released, so the caller's profile is unaffected by
  // later changes.
  return m_deviceProfile;
}

SDOPackage::ServiceProfileList SdoConfiguration::serviceProfiles() const {
  SDOPackage::ServiceProfileList list;
  std::lock_guard<std::mutex> lock(m_mutex);
  list.length(static_cast<CORBA::ULong>(m_serviceProfiles.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    list[i] = m_serviceProfiles[i];
  }
  return list;
}

SDOPackage::OrganizationList SdoConfiguration::organizations() const {
  SDOPackage::OrganizationList list;
  std::lock_guard<std::mutex> lock(m_mutex);
  list.length(static_cast<CORBA::ULong>(m_organizations.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    // Each element of the returned list releases its reference when destroyed, so it needs a count
    // of its own beside the stored one.
    list[i] = SDOPackage::Organization::_duplicate(m_organizations[i].ref);
  }
  return list;
}

SdoConfiguration::SetData SdoConfiguration::fromIdl(const SDOPackage::ConfigurationSet& set) {
  SetData data{text(set.id), text(set.description), {}};
  for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i) {
    const char* value = nullptr;
    // Extraction fails for an Any of another type, and one such value rejects the whole set. The
    // extracted pointer still belongs to the Any, so the text is copied into data below.
    if (!(set.configuration_data[i].value >>= value)) {
      throw SDOPackage::InvalidParameter("configuration values must be strings");
    }
    data.values.emplace_back(text(set.configuration_data[i].name), text(value));
  }
  return data;
}

void SdoConfiguration::toIdl(const SetData& data, SDOPackage::ConfigurationSet& set) {
  // The IDL string member takes over the char* it is given and frees it later, hence a fresh copy
  // instead of the std::string's own buffer.
  set.id = CORBA::string_dup(data.id.c_str());
  set.description = CORBA::string_dup(data.description.c_str());
  // The sequence must have its length before its elements can be indexed.
  set.configuration_data.length(static_cast<CORBA::ULong>(data.values.size()));
  for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i) {
    set.configuration_data[i].name = CORBA::string_dup(data.values[i].first.c_str());
    set.configuration_data[i].value <<= data.values[i].second.c_str();
  }
}

// Returns null when no set has the id. Callers other than the constructor hold m_mutex and must
// not use the pointer after m_sets grows or shrinks, since the vector may move its elements.
SdoConfiguration::SetData* SdoConfiguration::findSet(const std::string& id) {
  for (SetData& set : m_sets) {
    if (set.id == id) {
      return &set;
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace RTC
