// SPDX-License-Identifier: Apache-2.0
// The process-wide manager: ORB, configuration, factories, components, naming and stopping.
#pragma once

#include <coil/Properties.h>
#include <omniORB4/CORBA.h>

#include <memory>
#include <string>
#include <vector>

namespace RTC {

class Manager;
class RTObject_impl;

/// Module initialisation procedure, called once by activateManager.
typedef void (*ModuleInitProc)(Manager* manager);
/// A factory's creation function.
typedef RTObject_impl* (*RtcNewFunc)(Manager* manager);
/// A factory's destruction function; accepts null.
typedef void (*RtcDeleteFunc)(RTObject_impl* rtc);

namespace detail {
class ManagerImpl;
class ManagerAccess;
}  // namespace detail

/// One manager per process, reached through init() or instance().
class Manager {
public:
  /// Initialises the manager from the command line on the first call; later calls return the same
  /// manager and change nothing. Exits the process for -h (status 0) and for a configuration that
  /// cannot be read (non-zero, after one line on standard error naming the file and the reason).
  static Manager* init(int argc, char** argv);
  /// The manager; made as init(0, nullptr) would when init() has not been called.
  static Manager& instance();

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager();

  /// Keeps the procedure that activateManager calls.
  void setModuleInitProc(ModuleInitProc proc);
  /// Activates the POA manager and calls the module initialisation procedure once.
  bool activateManager();
  /// false: serves until the manager stops, then returns. true: returns at once while the ORB
  /// serves on its own threads.
  void runManager(bool no_block = false);

  /// Registers a component type under profile["implementation_id"]; false for a profile without
  /// one or for a type already registered.
  bool registerFactory(coil::Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func);
  /// Profiles of the registered factories.
  std::vector<coil::Properties> getFactoryProfiles() const;
  /// Creates, initialises and names one component of the type given by its implementation_id;
  /// null on any failure, with nothing left behind.
  RTObject_impl* createComponent(const char* comp_args);
  /// Live components, in creation order.
  std::vector<RTObject_impl*> getComponents() const;

  /// Asks the manager to stop; returns at once (safe from servant upcalls and other threads).
  void terminate();
  /// As terminate(), for a stop that reports a failure: reason goes to the log, and once the
  /// orderly stop is over the blocking runManager ends the process with exit_status (the first
  /// non-zero status asked for wins) instead of returning.
  void terminate(int exit_status, const char* reason);
  /// Stops every component in order, then the ORB; runManager returns afterwards. The whole stop
  /// has one deadline: one that cannot finish by then (a callback that does not return) ends
  /// the process at once with a non-zero status, its names unbound. A second call waits for the
  /// first to finish.
  void shutdown();

  CORBA::ORB_ptr getORB();
  PortableServer::POA_ptr getPOA();
  coil::Properties& getConfig();

private:
  // The runtime's side, reached through detail::ManagerAccess.
  friend class detail::ManagerAccess;
  void notifyExiting(RTObject_impl* comp);
  void notifyFinalized(RTObject_impl* comp);

  Manager();
  std::unique_ptr<detail::ManagerImpl> m_impl;
};

}  // namespace RTC
