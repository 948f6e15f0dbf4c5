// SPDX-License-Identifier: Apache-2.0
// The Unix-domain endpoint published beside TCP, so that peers on the same host skip loopback TCP.
#pragma once

#include <functional>
#include <string>

namespace RTC {
namespace detail {

/// A socket path in a directory only this user can enter, for "giop:unix:<path>"; the socket
/// file is removed when this goes, after the ORB that listened on it.
///
/// The directory is $XDG_RUNTIME_DIR/tolvan when that is usable, else ${TMPDIR:-/tmp}/tolvan-<uid>.
/// One that is a symbolic link, belongs to another user or lets others in is refused, never
/// repaired: someone else may be waiting on it.
class UnixEndpoint {
public:
  using GetEnv = std::function<const char*(const char*)>;

  /// Prepares the directory; on failure path() is empty and error() says why.
  explicit UnixEndpoint(const GetEnv& getEnv);
  ~UnixEndpoint();
  UnixEndpoint(const UnixEndpoint&) = delete;
  UnixEndpoint& operator=(const UnixEndpoint&) = delete;

  /// The socket's path, empty when no usable directory was found.
  const std::string& path() const { return m_path; }
  /// Why there is no path.
  const std::string& error() const { return m_error; }
  /// Removes the socket file now; later calls do nothing.
  void remove();

  /// Makes dir (mode 0700) unless it exists, then checks it is a directory of ours that no one
  /// else may enter; an empty string when it is, else the reason.
  static std::string preparePrivateDirectory(const std::string& dir);

private:
  std::string m_path;
  std::string m_error;
};

}  // namespace detail
}  // namespace RTC
