// SPDX-License-Identifier: Apache-2.0
// The documented exit statuses shared by rtc-send and rtc-ctl.
#pragma once

namespace tolvan::tools {

/// Everything asked for was done.
constexpr int ExitOk = 0;
/// The tool ran, but something was refused, timed out or failed on the remote side.
constexpr int ExitFailed = 1;
/// Bad command line, or a name server, target, port or connector that cannot be found.
constexpr int ExitUsage = 2;

}  // namespace tolvan::tools
