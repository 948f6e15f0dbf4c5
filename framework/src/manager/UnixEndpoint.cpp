// SPDX-License-Identifier: Apache-2.0
// The Unix-domain endpoint published beside TCP, so that peers on the same host skip loopback TCP.
#include "manager/UnixEndpoint.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

// A folder holding more is not ours to walk at every start.
constexpr std::size_t MostEntriesLookedAt = 4096;
// Names tried when another process (of another PID namespace) serves on ours.
constexpr unsigned NamesTried = 64;

// A socket younger than this may be one another process has bound and not yet listens on (a
// program starting beside us): its connect is refused too, and it is not left over.
constexpr std::chrono::seconds YoungestStaleSocket{10};

// Whether path is a socket of this user that nobody listens on any more: its connect is
// refused, and it is not a fresh one. A live one, even one with a full backlog, is never taken
// for dead.
bool isStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  if (std::chrono::system_clock::now() - modified < YoungestStaleSocket) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return false;
  }
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return rc != 0 && error == ECONNREFUSED;
}

// Removes what processes killed without a chance to clean up left in our private folder:
// the sockets that refuse a connect. Decided by the socket, not by the process id in its name,
// which a process of another PID namespace sharing the folder may have.
void removeStaleSockets(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) {
    return;
  }
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (++seen > MostEntriesLookedAt) {
      break;
    }
    const std::string name = entry->d_name;
    const std::string suffix = ".sock";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string path = dir + "/" + name;
    if (isStaleSocket(path)) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(folder);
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
  // Process id and a counter: unique among live processes of this PID namespace, and among
  // several ORBs in one; a name a live process of another namespace holds is skipped.
  static std::atomic<unsigned> instances{0};
  const auto nextName = [] {
    return std::to_string(::getpid()) + "-" + std::to_string(instances.fetch_add(1)) + ".sock";
  };
  for (const std::string& dir : candidateDirectories(getEnv)) {
    const std::string why = preparePrivateDirectory(dir);
    if (!why.empty()) {
      m_error += (m_error.empty() ? "" : "; ") + why;
      continue;
    }
    removeStaleSockets(dir);
    std::string path = dir + "/" + nextName();
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      m_error += (m_error.empty() ? "" : "; ") + path + ": path too long for a socket";
      continue;
    }
    struct stat info {};
    for (unsigned tried = 1; ::lstat(path.c_str(), &info) == 0 && tried < NamesTried; ++tried) {
      path = dir + "/" + nextName();
    }
    if (::lstat(path.c_str(), &info) == 0) {
      m_error += (m_error.empty() ? "" : "; ") + dir + ": no free socket name";
      continue;
    }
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
