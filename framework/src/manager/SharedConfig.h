// SPDX-License-Identifier: Apache-2.0
// The process's configuration as the manager's parts read it while a remote peer may change it.
#pragma once

#include <coil/Properties.h>

#include <mutex>
#include <string>

namespace RTC {
namespace detail {

/// The configuration the manager was started with; every read and write of the manager's own
/// parts goes through here, so that a peer's set_configuration on an ORB thread never races a
/// read on another thread. Manager::getConfig hands out the same Properties unguarded, for
/// the program's own start-up.
class SharedConfig {
public:
  explicit SharedConfig(coil::Properties& config) : m_config(config) {}

  std::string get(const std::string& key, const std::string& fallback = {}) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config.getProperty(key, fallback);
  }
  void set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.setProperty(key, value);
  }
  coil::Properties snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
  }

private:
  mutable std::mutex m_mutex;  // guards m_config: ORB threads, the loop and the main thread
  coil::Properties& m_config;
};

}  // namespace detail
}  // namespace RTC
