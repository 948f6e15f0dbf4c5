// SPDX-License-Identifier: Apache-2.0
// How an output port's put to a peer went wrong when it raised.
#pragma once

#include <string>

namespace RTC {
namespace detail {

/// How a put that raised went wrong.
struct PutFailure {
  std::string exception;        ///< e.g. "TIMEOUT", "COMM_FAILURE"
  bool mayHaveArrived = false;  ///< timed out, or failed after the request went out
};

}  // namespace detail
}  // namespace RTC
