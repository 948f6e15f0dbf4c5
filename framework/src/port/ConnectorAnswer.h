// SPDX-License-Identifier: Apache-2.0
// What the next port of a connect chain may change in the profile it answers with.
#pragma once

#include <rtm/idl/RTCSkel.h>

#include <string>

namespace RTC {
namespace detail {

/// Compares the profile a peer port answered notify_connect with to the request this port sent
/// it. The name, the connector id, the port list and every property of the request belong to
/// the request: an answer that changes or drops one of them is refused. What the answer may do
/// is add properties of new names (its endpoints); those are put in added. Returns why the
/// answer is refused, or an empty string.
std::string checkConnectorAnswer(const ConnectorProfile& request, const ConnectorProfile& answer,
                                 SDOPackage::NVList& added);

}  // namespace detail
}  // namespace RTC
