// SPDX-License-Identifier: Apache-2.0
// The standalone program: brings the manager up and creates one Tolvan component.
#include <Tolvan.h>

#include <cstdlib>
#include <iostream>

static void moduleInit(RTC::Manager* manager) {
  TolvanInit(manager);
  RTC::RTObject_impl* comp = manager->createComponent("Tolvan");
  if (comp == nullptr) {
    std::cerr << "Component create failed." << std::endl;
    abort();  // on purpose: a program without its component ends abnormally, not with status 0
  }
}

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  RTC::Manager::init(argc, argv);  // a second init returns the same manager; dropped on purpose
  manager->setModuleInitProc(moduleInit);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
