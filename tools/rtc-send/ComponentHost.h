// SPDX-License-Identifier: Apache-2.0
// The runtime of rtc-send --serve: a manager, since the tool then hosts a component of its own.
#pragma once

#include "CommandLine.h"
#include "ToolRuntime.h"

#include <rtm/Manager.h>

#include <chrono>
#include <optional>

namespace tolvan::tools {

/// Initialises the manager from the tool's command line (its --nameserver, else
/// TOLVAN_NAMESERVER, as the component's corba.nameservers), activates it and lets it run on
/// its own threads; the destructor stops it, and with it every component it holds.
class ComponentHost {
public:
  explicit ComponentHost(const CommandLine& commandLine);
  ~ComponentHost();
  ComponentHost(const ComponentHost&) = delete;
  ComponentHost& operator=(const ComponentHost&) = delete;

  /// Whether the manager came up.
  bool ok() const { return m_ok; }
  /// The manager.
  RTC::Manager& manager() { return *m_manager; }
  /// Bounds every remote call (a receiver's put): by --call-timeout, else by fallback unless
  /// the user set the ORB's time-out.
  void limitCallTime(std::chrono::milliseconds fallback) const { m_callBound.apply(fallback); }

private:
  ArgvBuffer m_args;
  RTC::Manager* m_manager = nullptr;
  ToolCallBound m_callBound;
  bool m_ok = false;
};

}  // namespace tolvan::tools
