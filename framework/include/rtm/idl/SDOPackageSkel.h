// SPDX-License-Identifier: Apache-2.0
// Forwards to the omniidl-generated SDOPackage stubs and skeletons so code includes them at the framework's path.
#pragma once

#include "SDOPackage.hh"
