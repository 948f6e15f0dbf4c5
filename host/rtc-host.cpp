// SPDX-License-Identifier: Apache-2.0
// rtc-host: a manager with no component of its own. It loads the modules of
// manager.modules.preload, creates manager.components.precreate, and serves until it is stopped.
#include <rtm/Manager.h>

#include <coil/Properties.h>

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  // A host waits for components to be made in it: having none is no reason to end, unless the
  // operator says so for it.
  const coil::Properties* nortcs = manager->getConfig().findNode("manager.shutdown_on_nortcs");
  if (nortcs == nullptr || nortcs->getValue().empty()) {
    manager->getConfig().setProperty("manager.shutdown_on_nortcs", "NO");
  }
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
