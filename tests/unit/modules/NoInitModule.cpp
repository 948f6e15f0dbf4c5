// SPDX-License-Identifier: Apache-2.0
// A module for the loader's tests that defines no init function under its default name.
extern "C" __attribute__((visibility("default"))) int noInitModuleValue() { return 42; }
