// SPDX-License-Identifier: Apache-2.0
// The Unix-domain endpoint published beside TCP, so that peers on the same host skip loopback TCP.
#include "manager/UnixEndpoint.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace RTC {
namespace detail {

namespace {

std::string fromEnv(const UnixEndpoint::GetEnv& getEnv, const char* name) {
  const char* value = getEnv ? getEnv(name) : nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// Directories tried in turn: the per-user runtime directory, then one under the temporary one.
std::vector<std::string> candidateDirectories(const UnixEndpoint::GetEnv& getEnv) {
  std::vector<std::string> dirs;
  const std::string runtime = fromEnv(getEnv, "XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') {
    dirs.push_back(runtime + "/tolvan");
  }
  std::string tmp = fromEnv(getEnv, "TMPDIR");
  if (tmp.empty() || tmp[0] != '/') {
    tmp = "/tmp";
  }
  dirs.push_back(tmp + "/tolvan-" + std::to_string(::geteuid()));
  return dirs;
}

}  // namespace

std::string UnixEndpoint::preparePrivateDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return dir + ": " + std::strerror(errno);
  }
  // lstat, not stat: a link planted in a shared directory must not lead us elsewhere.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return dir + ": not a directory";
  }
  if (info.st_uid != ::geteuid()) {
    return dir + ": belongs to another user";
  }
  if ((info.st_mode & 077) != 0) {
    return dir + ": others may enter it (mode must be 0700)";
  }
  return {};
}

UnixEndpoint::UnixEndpoint(const GetEnv& getEnv) {
  // Process id and a counter: unique among live processes, and among several ORBs in one.
  static std::atomic<unsigned> instances{0};
  const std::string name =
      std::to_string(::getpid()) + "-" + std::to_string(instances.fetch_add(1)) + ".sock";
  for (const std::string& dir : candidateDirectories(getEnv)) {
    const std::string why = preparePrivateDirectory(dir);
    const std::string path = dir + "/" + name;
    if (!why.empty()) {
      m_error += (m_error.empty() ? "" : "; ") + why;
      continue;
    }
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      m_error += (m_error.empty() ? "" : "; ") + path + ": path too long for a socket";
      continue;
    }
    // A file left by a process that had our number and died without removing it.
    ::unlink(path.c_str());
    m_path = path;
    m_error.clear();
    return;
  }
}

UnixEndpoint::~UnixEndpoint() {
  remove();
}

void UnixEndpoint::remove() {
  if (!m_path.empty()) {
    ::unlink(m_path.c_str());
    m_path.clear();
  }
}

}  // namespace detail
}  // namespace RTC
