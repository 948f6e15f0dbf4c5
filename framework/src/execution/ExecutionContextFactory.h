// SPDX-License-Identifier: Apache-2.0
// Execution contexts made by the name of their kind, so that nothing else names a kind.
#pragma once

#include "execution/ExecutionContextBase.h"

#include <string>
#include <vector>

namespace RTC {
namespace detail {

/// One kind of execution context as the factory knows it.
struct ExecutionContextKind {
  std::string name;    ///< what exec_cxt.periodic.type calls it
  ExecutionKind kind;  ///< what its contexts report from get_kind() and in their profile
};

/// The kinds a component can be given with exec_cxt.periodic.type, the default first.
const std::vector<ExecutionContextKind>& executionContextKinds();

/// A new, stopped context of kind type (exact name) set up as settings say; nullptr when no kind
/// has that name.
PortableServer::Servant_var<ExecutionContextBase> createExecutionContext(
    const std::string& type, const ExecutionContextSettings& settings);

}  // namespace detail
}  // namespace RTC
