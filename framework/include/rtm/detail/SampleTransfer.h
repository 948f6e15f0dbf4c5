// SPDX-License-Identifier: Apache-2.0
// How a sample moves between a decoded value, a buffer slot and the component's variable.
#pragma once

#include <rtm/idl/BasicDataTypeSkel.h>

#include <utility>

namespace RTC {
namespace detail {

/// Hands the contents of from over to to; from is left valid but unspecified.
///
/// omniORB's generated types only copy (their string members duplicate on assignment), so the
/// generic form copies; types on the data path get a specialisation that hands storage over.
template <class T>
struct SampleTransfer {
  void operator()(T& from, T& to) const { to = from; }
};

/// TimedString: the string buffers swap owners instead of being duplicated. Swapping (rather
/// than handing over and freeing to's old text) keeps every free out of the buffer's lock: the
/// old text ends up in the decoded temporary, which dies after the lock is released.
template <>
struct SampleTransfer<TimedString> {
  void operator()(TimedString& from, TimedString& to) const {
    to.tm = from.tm;
    std::swap(from.data.inout(), to.data.inout());
  }
};

}  // namespace detail
}  // namespace RTC
