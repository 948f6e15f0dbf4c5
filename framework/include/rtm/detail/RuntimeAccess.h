// SPDX-License-Identifier: Apache-2.0
// What the runtime does to a component and to the manager that component code never does:
// activation, the stop, servant release and the callback lock. Kept out of RTObject.h and
// Manager.h so that a component author sees only what a component may call.
#pragma once

#include <rtm/Manager.h>
#include <rtm/RTObject.h>

#include <functional>
#include <utility>

namespace RTC {
namespace detail {

class ArrivalHook;
class BoundedRecursiveLock;

/// The runtime's side of a component, for the manager, the execution contexts and the tests
/// and tools that stand in for the manager.
class ComponentAccess {
public:
  /// Activates the component's servant (and nothing else) in poa; its ports are activated in
  /// poa later and publish their references through orb.
  static bool activateServant(RTObject_impl& comp, CORBA::ORB_ptr orb,
                              PortableServer::POA_ptr poa) {
    return comp.activateServant(orb, poa);
  }
  /// Refuses new samples on the input ports, runs one more period of an active component in
  /// its owned contexts, stops those contexts, disconnects the ports and calls onFinalize, once.
  /// Called on exit(), finalize() and manager shutdown; a later call waits until the first has
  /// finished (on the first one's own thread it returns at once).
  static void shutdown(RTObject_impl& comp) { comp.shutdownComponent(); }
  /// Deactivates every servant of the component (ports, contexts, configuration, itself) and
  /// waits until the POA, the calls in progress and the contexts have released them, so the
  /// owner may destroy the object.
  static void deactivateServants(RTObject_impl& comp) { comp.deactivateServants(); }
  /// As deactivateServants(comp), without waiting: whenReleased runs once nothing holds the
  /// component any more, at once or later on the thread that lets go last; it may destroy it.
  static void deactivateServants(RTObject_impl& comp, std::function<void()> whenReleased) {
    comp.deactivateServants(std::move(whenReleased));
  }
  /// True once the shutdown has run.
  static bool isFinalized(const RTObject_impl& comp) { return comp.isFinalized(); }
  /// True once a shutdown has been claimed (it may still be running).
  static bool isStopping(const RTObject_impl& comp) { return comp.isStopping(); }
  /// The lock that one component's callbacks run under, so they never run on two threads at
  /// once (recursive: a callback may drive its own context).
  static BoundedRecursiveLock& callbackMutex(RTObject_impl& comp) { return comp.callbackMutex(); }
  /// What the component's input ports tell of every sample they store (see ArrivalHook).
  static const std::shared_ptr<ArrivalHook>& arrivalHook(const RTObject_impl& comp) {
    return comp.arrivalHook();
  }
};

/// The runtime's side of the manager: what a component's servant tells it.
class ManagerAccess {
public:
  /// The component's exit() or finalize() has begun; its names are unbound now, and when the
  /// process will end with it, the stop's deadline starts.
  static void notifyExiting(Manager& manager, RTObject_impl* comp) { manager.notifyExiting(comp); }
  /// The component has finished (remote exit or finalize): its names are unbound now and it is
  /// destroyed on the manager's thread.
  static void notifyFinalized(Manager& manager, RTObject_impl* comp) {
    manager.notifyFinalized(comp);
  }
};

}  // namespace detail
}  // namespace RTC
