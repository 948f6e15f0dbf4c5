// SPDX-License-Identifier: Apache-2.0
// The component servant: the execution contexts it owns and takes part in.
#include "component/RTObjectState.h"

#include "util/Logger.h"

#include <functional>
#include <mutex>
#include <optional>

namespace RTC {
namespace detail {

namespace {

// What peers can attach is bounded, so that the list stays cheap to search and its reply stays
// far under omniORB's 2 MB message limit (64 references of at most 8 KiB: 512 KiB).
constexpr std::size_t MaxParticipatingContexts = 64;
// Inclusive: a reference of 8192 bytes is accepted, one of 8193 refused.
constexpr std::size_t MaxContextReferenceBytes = 8 * 1024;

// Marshals the reference into a throwaway stream and returns how many bytes that took. It needs no
// component state, so attach_context calls it before taking the mutex.
std::size_t encodedSize(ExecutionContext_ptr context) {
  cdrMemoryStream encoded;
  ExecutionContext::_marshalObjRef(context, encoded);
  return encoded.bufSize();
}

// The owned contexts, then the participating ones: the first that matches.
std::optional<ContextMatch> findContextWhere(
    const RTObjectState& state, const std::function<bool(const ContextMatch&)>& matches) {
  // The order matters: a context found in both lists is reported as owned, and detach_context then
  // refuses to remove it.
  for (const auto& owned : state.owned) {
    // The match borrows the reference held by the list entry, so it stays usable only while the
    // caller holds state.mutex and the entry is not erased.
    const ContextMatch context{owned.handle, owned.ref.in(), true};
    if (matches(context)) {
      return context;
    }
  }
  for (const auto& other : state.participating) {
    const ContextMatch context{other.handle, other.ref.in(), false};
    if (matches(context)) {
      return context;
    }
  }
  return std::nullopt;
}

}  // namespace

// Uses the search as a plain walk: the predicate collects as a side effect and never matches, so
// no entry ends it early. Nil references are left out, so the reply can be shorter than the stored
// list. The caller owns the returned list.
ExecutionContextList* contextList(const RTObjectState& state, bool owned) {
  ExecutionContextList_var list = new ExecutionContextList;
  findContextWhere(state, [&](const ContextMatch& context) {
    if (context.owned == owned && !CORBA::is_nil(context.ref)) {
      const CORBA::ULong index = list->length();
      // A CORBA sequence must be lengthened before the new index may be written.
      list->length(index + 1);
      list[index] = ExecutionContext::_duplicate(context.ref);
    }
    return false;  // every one of them
  });
  return list._retn();
}

// The candidate is tested for nil before it is called, but context itself is not: callers have to
// reject a nil argument first, as is_alive, attach_context and get_context_handle do.
std::optional<ContextMatch> findContext(const RTObjectState& state, ExecutionContext_ptr context) {
  return findContextWhere(state, [context](const ContextMatch& candidate) {
    return !CORBA::is_nil(candidate.ref) && candidate.ref->_is_equivalent(context);
  });
}

std::optional<ContextMatch> findContext(const RTObjectState& state,
                                        ExecutionContextHandle_t handle) {
  return findContextWhere(
      state, [handle](const ContextMatch& candidate) { return candidate.handle == handle; });
}

}  // namespace detail

namespace {

using detail::ContextMatch;
using detail::findContext;
using detail::FirstParticipatingHandle;
using detail::NoHandle;
using detail::RTObjectState;

}  // namespace

// ---- Context membership (RTC::LightweightRTObject)

CORBA::Boolean RTObject_impl::is_alive(ExecutionContext_ptr exec_context) {
  if (CORBA::is_nil(exec_context)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // The lists may still hold entries at this point, since the shutdown empties them step by step.
  // The flags make the answer false from the moment the shutdown is claimed.
  if (m_state->shutdownClaimed || m_state->finalized) {
    return false;
  }
  try {
    return findContext(*m_state, exec_context).has_value();
  } catch (const CORBA::Exception&) {
    // Not comparable: not one of ours.
  }
  return false;
}

// Attaching twice is harmless: a context already known, owned or not, gets its existing handle
// back. That lookup comes before the limits, so it also works when the list is full.
ExecutionContextHandle_t RTObject_impl::attach_context(ExecutionContext_ptr exec_context) {
  if (CORBA::is_nil(exec_context)) {
    return NoHandle;
  }
  const std::size_t referenceBytes = detail::encodedSize(exec_context);
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // runShutdown copies the participating list once to tell those contexts to leave. Nothing may
  // join after the claim, or it would never be told.
  if (m_state->shutdownClaimed) {
    return NoHandle;
  }
  try {
    if (const std::optional<ContextMatch> known = findContext(*m_state, exec_context)) {
      return known->handle;
    }
  } catch (const CORBA::Exception&) {
    // Without a comparison a duplicate cannot be ruled out, so the context is refused rather than
    // added.
    return NoHandle;
  }
  if (referenceBytes > detail::MaxContextReferenceBytes ||
      m_state->participating.size() >= detail::MaxParticipatingContexts) {
    RTC_LOG_ALIKE(detail::LogLevel::Warn, "rtobject", "attach refused",
                  "attach_context refused: "
                      << (referenceBytes > detail::MaxContextReferenceBytes
                              ? "a reference of " + std::to_string(referenceBytes) + " bytes"
                              : std::to_string(m_state->participating.size()) +
                                    " contexts taken part in already")
                      << " (at most " << detail::MaxParticipatingContexts << " of "
                      << detail::MaxContextReferenceBytes << " bytes)");
    return NoHandle;
  }
  // The lowest free number from 1000 on, so handles stay small after detaching.
  ExecutionContextHandle_t handle = FirstParticipatingHandle;
  // The list is not sorted by handle, so each hit moves on to the next number and scans again from
  // the start. With handles 1001, 1002, 1000 stored, it tries 1000, 1001 and 1002, then settles on
  // 1003; with 1002, 1000 it settles on 1001. At most 63 entries exist here, so the result never
  // exceeds 1063.
  for (bool taken = true; taken;) {
    taken = false;
    for (const auto& other : m_state->participating) {
      if (other.handle == handle) {
        taken = true;
        ++handle;
        break;
      }
    }
  }
  // The argument still belongs to the caller, so the list keeps its own duplicate, which the _var
  // releases when the entry is erased.
  m_state->participating.push_back(
      RTObjectState::ParticipatingContext{handle, ExecutionContext::_duplicate(exec_context)});
  return handle;
}

// Deliberately works during a shutdown too: contexts told to leave call back here while
// runShutdown waits on them without holding the mutex.
ReturnCode_t RTObject_impl::detach_context(ExecutionContextHandle_t exec_handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const std::optional<ContextMatch> known = findContext(*m_state, exec_handle);
  if (!known) {
    return BAD_PARAMETER;
  }
  if (known->owned) {
    return PRECONDITION_NOT_MET;  // an owned context goes only with its component
  }
  auto& list = m_state->participating;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->handle == exec_handle) {
      // This invalidates the iterator and the reference borrowed by known, so nothing may use
      // either afterwards.
      list.erase(it);
      return RTC_OK;
    }
  }
  return BAD_PARAMETER;
}

ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t exec_handle) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const std::optional<ContextMatch> known = findContext(*m_state, exec_handle);
  // Duplicated while the mutex is still held, as a detach could otherwise release the borrowed
  // reference first. An unknown handle gives nil, not an exception.
  return known ? ExecutionContext::_duplicate(known->ref) : ExecutionContext::_nil();
}

ExecutionContextList* RTObject_impl::get_owned_contexts() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return detail::contextList(*m_state, true);
}

ExecutionContextList* RTObject_impl::get_participating_contexts() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return detail::contextList(*m_state, false);
}

// The inverse of get_context. A nil, unknown or incomparable reference gives NoHandle (-1).
ExecutionContextHandle_t RTObject_impl::get_context_handle(ExecutionContext_ptr cxt) {
  if (CORBA::is_nil(cxt)) {
    return NoHandle;
  }
  std::lock_guard<std::mutex> lock(m_state->mutex);
  try {
    if (const std::optional<ContextMatch> known = findContext(*m_state, cxt)) {
      return known->handle;
    }
  } catch (const CORBA::Exception&) {
    // Not comparable: not one of ours.
  }
  return NoHandle;
}

}  // namespace RTC
