// SPDX-License-Identifier: Apache-2.0
// Forwards to the omniidl-generated DataPort stubs and skeletons so code includes them at the framework's path.
#pragma once

#include "DataPort.hh"
