// SPDX-License-Identifier: Apache-2.0
// Forwards to the omniidl-generated RTC stubs and skeletons so code includes them at the framework's path.
#pragma once

#include "RTC.hh"
