// SPDX-License-Identifier: Apache-2.0
// One name under which the manager bound a component on one name server.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>

namespace RTC {
namespace detail {

/// A name under which a component was bound: the server's index, the path, the object bound
/// there, and the live component whose binding it replaced (nil if none), to be given back.
struct BoundName {
  std::size_t server = 0;
  std::string path;
  CORBA::Object_var object;
  CORBA::Object_var displaced;
};

}  // namespace detail
}  // namespace RTC
