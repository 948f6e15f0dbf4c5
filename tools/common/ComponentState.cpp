// SPDX-License-Identifier: Apache-2.0
// A component's lifecycle state in its owned execution context, read the way peers read it.
#include "ComponentState.h"

#include "ReturnCodeNames.h"
#include "Target.h"

namespace tolvan::tools {

RTC::ExecutionContext_ptr ownedContext(RTC::RTObject_ptr component) {
  RTC::ExecutionContextList_var contexts = component->get_owned_contexts();
  for (CORBA::ULong i = 0; i < contexts->length(); ++i) {
    if (!CORBA::is_nil(contexts[i])) {
      return RTC::ExecutionContext::_duplicate(contexts[i]);
    }
  }
  return RTC::ExecutionContext::_nil();
}

bool isDeadObject(const CORBA::SystemException& error) {
  return CORBA::TRANSIENT::_downcast(&error) != nullptr ||
         CORBA::OBJECT_NOT_EXIST::_downcast(&error) != nullptr ||
         CORBA::COMM_FAILURE::_downcast(&error) != nullptr;
}

ComponentState readComponentState(RTC::RTObject_ptr component) {
  try {
    RTC::ExecutionContext_var context = ownedContext(component);
    if (CORBA::is_nil(context)) {
      return {"Unknown", "no owned execution context"};
    }
    // A component not alive in the context has no state there yet: peers show "Created".
    if (!component->is_alive(context)) {
      return {"Created", ""};
    }
    return {stateDisplayName(context->get_component_state(component)), ""};
  } catch (const CORBA::SystemException& e) {
    return {isDeadObject(e) ? "Dead" : "Unknown", exceptionName(e)};
  } catch (const CORBA::Exception& e) {
    return {"Unknown", exceptionName(e)};
  }
}

}  // namespace tolvan::tools
