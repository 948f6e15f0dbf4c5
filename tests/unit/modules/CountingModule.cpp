// SPDX-License-Identifier: Apache-2.0
// A module for the loader's tests: its init function only counts its calls. It needs the C
// library (getpid), so that the C library's functions are reachable from its handle, as they are
// from any real module's.
#include <unistd.h>

namespace RTC {
class Manager;
}

extern "C" {
__attribute__((visibility("default"))) int countingModuleInits = 0;

__attribute__((visibility("default"))) void CountingModuleInit(RTC::Manager* /*manager*/) {
  countingModuleInits += ::getpid() > 0 ? 1 : 0;
}
}
