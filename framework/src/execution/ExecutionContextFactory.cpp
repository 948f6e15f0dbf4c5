// SPDX-License-Identifier: Apache-2.0
// Execution contexts made by the name of their kind.
#include "execution/ExecutionContextFactory.h"

#include "execution/ExtTrigExecutionContext.h"
#include "execution/PeriodicExecutionContext.h"

namespace RTC {
namespace detail {

namespace {

struct Entry {
  const char* name;
  ExecutionKind kind;
  ExecutionContextBase* (*make)(const ExecutionContextSettings& settings);
};

template <class Context>
ExecutionContextBase* make(const ExecutionContextSettings& settings) {
  return new Context(settings);
}

template <class Context>
constexpr Entry entry() {
  return {Context::TypeName, Context::Kind, &make<Context>};
}

// A new kind is one more line here.
constexpr Entry Kinds[] = {
    entry<PeriodicExecutionContext>(),
    entry<ExtTrigExecutionContext>(),
};

}  // namespace

const std::vector<ExecutionContextKind>& executionContextKinds() {
  static const std::vector<ExecutionContextKind> kinds = [] {
    std::vector<ExecutionContextKind> all;
    for (const Entry& kind : Kinds) {
      all.push_back({kind.name, kind.kind});
    }
    return all;
  }();
  return kinds;
}

PortableServer::Servant_var<ExecutionContextBase> createExecutionContext(
    const std::string& type, const ExecutionContextSettings& settings) {
  for (const Entry& kind : Kinds) {
    if (type == kind.name) {
      // Servant_var takes the servant's first reference.
      return kind.make(settings);
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace RTC
