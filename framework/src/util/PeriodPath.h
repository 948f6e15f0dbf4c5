// SPDX-License-Identifier: Apache-2.0
// Marks the functions every period of an execution context runs.
#pragma once

/// Put on the definition of each function a period runs when nothing arrives (the context's
/// loop, its sleep, a member's step and callbacks). They are then laid out together (GCC's
/// .text.hot), so that a period touches a page or two of code: at 1 kHz the translations of
/// every page a period touches are cold again by the next period, and each costs a page walk.
#define TOLVAN_PERIOD_PATH __attribute__((hot))
