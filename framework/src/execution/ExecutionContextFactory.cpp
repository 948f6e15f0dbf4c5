// SPDX-License-Identifier: Apache-2.0
// Execution contexts made by the name of their kind.
#include "execution/ExecutionContextFactory.h"

#include "execution/ExtTrigExecutionContext.h"
#include "execution/PeriodicExecutionContext.h"

namespace RTC {
namespace detail {

namespace {

// A new kind is one more line here.
struct Kind {
  const char* name;
  ExecutionContextBase* (*make)(double rate);
};

template <class Context>
ExecutionContextBase* make(double rate) {
  return new Context(rate);
}

constexpr Kind Kinds[] = {
    {PeriodicExecutionContext::TypeName, &make<PeriodicExecutionContext>},
    {ExtTrigExecutionContext::TypeName, &make<ExtTrigExecutionContext>},
};

}  // namespace

const std::vector<std::string>& executionContextKinds() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Kind& kind : Kinds) {
      all.emplace_back(kind.name);
    }
    return all;
  }();
  return names;
}

PortableServer::Servant_var<ExecutionContextBase> createExecutionContext(const std::string& type,
                                                                         double rate) {
  for (const Kind& kind : Kinds) {
    if (type == kind.name) {
      // Servant_var takes the servant's first reference.
      return kind.make(rate);
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace RTC
