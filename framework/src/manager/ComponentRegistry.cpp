// SPDX-License-Identifier: Apache-2.0
// Factory lookup, instance numbering and the list of live components.
#include "manager/ComponentRegistry.h"

#include <rtm/RTObject.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace RTC {
namespace detail {

// strtol reads the leading digits and ignores what follows, so "5x" gives 5. Text that does not
// start with a number and a negative number both give 0, the value for no limit.
long FactoryEntry::maxInstances() const {
  const std::string text = profile.getProperty("max_instance", "0");
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || value < 0) {
    return 0;
  }
  return value;
}

// A null create or destroy function is refused as well, so a stored factory can both make and
// delete its components. The search for the id and the insertion happen under one lock; otherwise
// two threads registering the same id could both find it free.
bool ComponentRegistry::addFactory(const coil::Properties& profile, RtcNewFunc create,
                                   RtcDeleteFunc destroy) {
  FactoryEntry entry{profile, create, destroy};
  const std::string id = entry.id();
  if (id.empty() || create == nullptr || destroy == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const FactoryEntry& known : m_factories) {
    if (known.id() == id) {
      return false;
    }
  }
  m_factories.push_back(std::move(entry));
  return true;
}

std::optional<FactoryEntry> ComponentRegistry::findFactory(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const FactoryEntry& entry : m_factories) {
    if (entry.id() == id) {
      // The caller gets a copy because the lock ends with this call: a removeFactory() on another
      // thread may erase the entry while the caller still uses it.
      return entry;
    }
  }
  return std::nullopt;
}

std::vector<coil::Properties> ComponentRegistry::factoryProfiles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<coil::Properties> profiles;
  for (const FactoryEntry& entry : m_factories) {
    profiles.push_back(entry.profile);
  }
  return profiles;
}

std::vector<std::string> ComponentRegistry::factoryIds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> ids;
  for (const FactoryEntry& entry : m_factories) {
    ids.push_back(entry.id());
  }
  return ids;
}

// Components already made by this factory stay in m_components, and countOf() goes on counting
// them under the id.
bool ComponentRegistry::removeFactory(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = std::find_if(m_factories.begin(), m_factories.end(),
                               [&](const FactoryEntry& entry) { return entry.id() == id; });
  if (it == m_factories.end()) {
    return false;
  }
  m_factories.erase(it);
  return true;
}

std::size_t ComponentRegistry::countOf(const std::string& factoryId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_components.begin(), m_components.end(),
                    [&](const ComponentRecord& r) { return r.factoryId == factoryId; }));
}

// Numbers of ended components are used again: with 0 and 2 live, the result is 1. The search ends
// because a live component can rule out at most two numbers, its own and the one in its instance
// name. Nothing is reserved here; the number counts as taken once add() has stored a record with
// it.
int ComponentRegistry::lowestFreeNumber(const std::string& typeName) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int n = 0;; ++n) {
    // A component given its own instance name may still be called <typeName><n>.
    const std::string name = typeName + std::to_string(n);
    // A component with a name of its own has number -1, which no n equals, so the comparison of
    // names is what finds it. With typeName "Arm", a component named "Arm0" by hand makes the
    // search go on to 1.
    bool taken = std::any_of(m_components.begin(), m_components.end(), [&](const ComponentRecord& r) {
      return (r.typeName == typeName && r.number == n) || name == r.component->getInstanceName();
    });
    if (!taken) {
      return n;
    }
  }
}

void ComponentRegistry::add(ComponentRecord record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_components.push_back(std::move(record));
}

// The record handed back still has the factory id and the bound names, so the caller can undo them
// after the lock is released. If two threads end the same component, one gets the record and the
// other nullopt.
std::optional<ComponentRecord> ComponentRegistry::remove(RTObject_impl* component) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_components.begin(), m_components.end(),
                         [&](const ComponentRecord& r) { return r.component == component; });
  if (it == m_components.end()) {
    return std::nullopt;
  }
  ComponentRecord record = std::move(*it);
  m_components.erase(it);
  return record;
}

std::vector<ComponentRecord> ComponentRegistry::records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_components;
}

// Replaces the paths and names held so far, where addNames() extends them. A component without a
// record is passed over silently.
void ComponentRegistry::setNames(RTObject_impl* component, std::vector<std::string> paths,
                                 std::vector<BoundName> names) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ComponentRecord& record : m_components) {
    if (record.component == component) {
      record.paths = std::move(paths);
      record.names = std::move(names);
    }
  }
}

bool ComponentRegistry::addNames(RTObject_impl* component, const std::vector<BoundName>& names) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ComponentRecord& record : m_components) {
    if (record.component != component) {
      continue;
    }
    // Empty paths are the mark that takeNames() leaves behind. Adding names after that would
    // record bindings that the unbinding has already missed.
    if (record.paths.empty()) {
      return false;
    }
    for (const BoundName& name : names) {
      // A name is the same when both server and path match, so one path on two servers gives two
      // entries. Names appended in this loop are compared too, which drops duplicates within the
      // argument.
      const bool known = std::any_of(record.names.begin(), record.names.end(), [&](const auto& n) {
        return n.server == name.server && n.path == name.path;
      });
      if (!known) {
        record.names.push_back(name);
      }
    }
    return true;
  }
  return false;
}

std::vector<BoundName> ComponentRegistry::takeNames(RTObject_impl* component) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (ComponentRecord& record : m_components) {
    if (record.component == component) {
      record.paths.clear();  // nothing may be bound for it any more
      // The exchange leaves the list empty, so a second call returns nothing and the same names
      // are not handed out for unbinding twice.
      return std::exchange(record.names, {});
    }
  }
  return {};
}

bool ComponentRegistry::empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_components.empty();
}

std::size_t ComponentRegistry::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_components.size();
}

bool ComponentRegistry::hasInstanceName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::any_of(m_components.begin(), m_components.end(), [&name](const ComponentRecord& r) {
    return name == r.component->getInstanceName();
  });
}

std::vector<ComponentHold> ComponentRegistry::holdAll() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<ComponentHold> held;
  held.reserve(m_components.size());
  for (const ComponentRecord& record : m_components) {
    held.emplace_back(record.component);  // under the lock: it is not destroyed while listed
  }
  return held;
}

std::optional<ComponentHold> ComponentRegistry::holdByName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ComponentRecord& record : m_components) {
    if (name == record.component->getInstanceName()) {
      // Built in place inside the optional, so the servant count is raised once, while the lock
      // still keeps the record listed.
      return std::optional<ComponentHold>(std::in_place, record.component);
    }
  }
  return std::nullopt;
}

// The component must not be null and must still be alive here; holdAll() and holdByName() see to
// the latter by calling this under the registry's lock.
ComponentHold::ComponentHold(RTObject_impl* component) : m_component(component) {
  m_component->_add_ref();
}

// The count passes to the new object without being raised again. The source is left null, so its
// destructor releases nothing.
ComponentHold::ComponentHold(ComponentHold&& other) noexcept
    : m_component(std::exchange(other.m_component, nullptr)) {}

ComponentHold::~ComponentHold() {
  if (m_component != nullptr) {
    m_component->_remove_ref();  // may destroy it, when it was ended meanwhile
  }
}

}  // namespace detail
}  // namespace RTC
