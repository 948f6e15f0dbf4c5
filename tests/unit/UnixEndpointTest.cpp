// SPDX-License-Identifier: Apache-2.0
// Where the Unix-domain socket goes, which directories are refused, and the ORB options for it.
#include "manager/OrbRuntime.h"
#include "manager/UnixEndpoint.h"

#include <TempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace RTC::detail {
namespace {

namespace fs = std::filesystem;

// Checks where the Unix-domain socket is placed by running the endpoint against real directories,
// and checks the ORB options by comparing whole argument lists. Variables reach the endpoint
// through the function built here, so the process's own environment is neither read nor changed by
// it. The function owns its map, so the pointers it returns last as long as that function object,
// and a missing name gives null as getenv does. The directory tests depend on step order: each one
// sets modes explicitly and then builds an endpoint that meets them.
UnixEndpoint::GetEnv environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    const auto found = values.find(name);
    return found != values.end() ? found->second.c_str() : nullptr;
  };
}

// Uses lstat so that a symbolic link would be reported as itself, not as its target. The mask
// drops the file-type bits, so the result compares directly with a value such as 0700.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(UnixEndpointTest, MakesAPrivateDirectoryAndRemovesTheSocketFileAtTheEnd) {
  tolvan::test::TempDir runtimeDir;
  std::string path;
  {
    // The inner scope ends the endpoint's life before the last check, which is why the path is
    // copied out to a variable declared outside it.
    UnixEndpoint endpoint(environment({{"XDG_RUNTIME_DIR", runtimeDir.path().string()}}));
    path = endpoint.path();
    ASSERT_FALSE(path.empty()) << endpoint.error();
    EXPECT_EQ(fs::path(path).parent_path(), runtimeDir / "tolvan");
    EXPECT_EQ(modeOf(runtimeDir / "tolvan"), 0700u);
    // As the ORB would leave it if it never got to remove it.
    std::ofstream(path).put('x');
  }
  // No ORB ran here and the test wrote the file itself, so only the endpoint's destruction can
  // have removed it.
  EXPECT_FALSE(fs::exists(path));
}

// A listening socket at path, or (listening false) the file a process killed while it listened
// leaves behind: bound, then closed without being removed, a minute ago.
int socketAt(const fs::path& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd, 1), 0);
  if (!listening) {
    ::close(fd);
    const timespec aMinuteAgo{::time(nullptr) - 60, 0};
    const timespec times[2] = {aMinuteAgo, aMinuteAgo};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    return -1;
  }
  return fd;
}

// A socket another process has just bound and does not listen on yet (it is starting).
int boundNotListening(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

TEST(UnixEndpointTest, RemovesTheSocketsNobodyListensOnAndLeavesLiveOnesAndOtherFiles) {
  tolvan::test::TempDir runtimeDir;
  const fs::path dir = runtimeDir / "tolvan";
  std::string previous;
  {
    UnixEndpoint first(environment({{"XDG_RUNTIME_DIR", runtimeDir.path().string()}}));
    previous = first.path();
    ASSERT_FALSE(previous.empty()) << first.error();
  }
  // The next endpoint of this process would take the next number: a live process of another
  // PID namespace sharing the folder holds that name already.
  const std::string stem = std::to_string(::getpid()) + "-";
  const std::size_t number = std::stoul(fs::path(previous).stem().string().substr(stem.size()));
  const fs::path ours = dir / (stem + std::to_string(number + 1) + ".sock");
  const int liveOfOurName = socketAt(ours, true);
  const int live = socketAt(dir / "7-0.sock", true);
  socketAt(dir / "8-0.sock", false);
  socketAt(dir / (stem + "99.sock"), false);
  const int starting = boundNotListening(dir / "10-0.sock");
  std::ofstream(dir / "9-0.sock") << "not a socket";

  UnixEndpoint endpoint(environment({{"XDG_RUNTIME_DIR", runtimeDir.path().string()}}));
  ASSERT_FALSE(endpoint.path().empty()) << endpoint.error();
  EXPECT_NE(endpoint.path(), ours.string());
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(dir / "7-0.sock"));
  EXPECT_FALSE(fs::exists(dir / "8-0.sock"));
  EXPECT_FALSE(fs::exists(dir / (stem + "99.sock")));
  EXPECT_TRUE(fs::exists(dir / "9-0.sock"));
  EXPECT_TRUE(fs::exists(dir / "10-0.sock"));
  ::close(starting);
  ::close(live);
  ::close(liveOfOurName);
}

TEST(UnixEndpointTest, RefusesDirectoriesOthersCanReachAndFallsBackToTheTemporaryOne) {
  tolvan::test::TempDir root;
  const fs::path loose = root / "loose";
  fs::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  // The target is a 0700 directory of the same user, which leaves the link itself as the only
  // ground for refusal.
  const fs::path link = root / "link";
  fs::create_directory_symlink(elsewhere, link);
  const fs::path file = root / "file";
  std::ofstream(file).put('x');

  struct Case {
    fs::path dir;
    const char* why;
  };
  std::vector<Case> cases{
      {loose, "others may enter it"}, {link, "not a directory"}, {file, "not a directory"}};
  // Giving a directory to another user needs root, so this case is added only then. Its mode is
  // 0700, which leaves the owner as the only thing wrong.
  if (::geteuid() == 0) {
    const fs::path foreign = root / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "belongs to another user"});
  }
  for (const Case& c : cases) {
    EXPECT_NE(UnixEndpoint::preparePrivateDirectory(c.dir.string()).find(c.why), std::string::npos)
        << c.dir;
  }
  EXPECT_EQ(modeOf(loose), 0755u) << "a refused directory is left as it was";

  // XDG_RUNTIME_DIR/tolvan is a loose directory: the socket goes under TMPDIR instead.
  const fs::path runtime = root / "runtime";
  // The directory is made beforehand with an open mode, so the endpoint meets an existing one and
  // cannot create its own.
  fs::create_directories(runtime / "tolvan");
  ::chmod((runtime / "tolvan").c_str(), 0777);
  UnixEndpoint endpoint(
      environment({{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", root.path().string()}}));
  // The fallback name carries the effective user id: for user 1000 it is tolvan-1000 under TMPDIR.
  EXPECT_EQ(fs::path(endpoint.path()).parent_path(),
            root / ("tolvan-" + std::to_string(::geteuid())));

  // Neither usable: no path, and both reasons.
  ::chmod((root / ("tolvan-" + std::to_string(::geteuid()))).c_str(), 0770);
  // The endpoint above created the fallback directory. Now that its group may enter, the same
  // environment leaves no usable place.
  UnixEndpoint none(
      environment({{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", root.path().string()}}));
  EXPECT_TRUE(none.path().empty());
  EXPECT_NE(none.error().find(runtime.string()), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("tolvan-"), std::string::npos) << none.error();
}

TEST(UnixEndpointTest, OrbOptionsKeepTheTcpEndpointBesideTheUnixOne) {
  struct Case {
    std::string endpoints;
    std::string args;
    std::vector<std::string> orbArgs;
    std::string unixPath;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      // Nothing chosen: the ORB's own default TCP endpoint stays, with the Unix one.
      {"",
       "",
       {},
       "/r/1.sock",
       {"-ORBendPoint", "giop:unix:/r/1.sock", "-ORBendPoint", "giop:tcp::"}},
      {"127.0.0.1:",
       "",
       {},
       "/r/1.sock",
       {"-ORBendPoint", "giop:unix:/r/1.sock", "-ORBendPoint", "giop:tcp:127.0.0.1:"}},
      {"",
       "-ORBendPoint giop:tcp:127.0.0.1:5",
       {},
       "/r/1.sock",
       {"-ORBendPoint", "giop:unix:/r/1.sock", "-ORBendPoint", "giop:tcp:127.0.0.1:5"}},
      {"",
       "",
       {"-ORBendPoint", "giop:tcp::7"},
       "/r/1.sock",
       {"-ORBendPoint", "giop:unix:/r/1.sock", "-ORBendPoint", "giop:tcp::7"}},
      // Publishing choices do not choose where to listen.
      {"",
       "-ORBendPointPublish addr",
       {},
       "/r/1.sock",
       {"-ORBendPoint", "giop:unix:/r/1.sock", "-ORBendPoint", "giop:tcp::", "-ORBendPointPublish",
        "addr"}},
      // Turned off: exactly what the keys say, as before.
      {"", "", {}, "", {}},
      {"127.0.0.1:", "", {}, "", {"-ORBendPoint", "giop:tcp:127.0.0.1:"}},
  };
  for (const Case& c : cases) {
    coil::Properties config;
    config.setProperty("corba.endpoints", c.endpoints);
    config.setProperty("corba.args", c.args);
    // The comparison covers order as well as content: the Unix endpoint has to come first,
    // followed by the TCP one.
    EXPECT_EQ(OrbRuntime::buildOrbArguments(config, c.orbArgs, c.unixPath), c.expected)
        << "endpoints '" << c.endpoints << "', args '" << c.args << "'";
  }

  coil::Properties config;
  EXPECT_TRUE(OrbRuntime::unixEndpointWanted(config));
  config.setProperty("corba.endpoint_unix", "NO");
  EXPECT_FALSE(OrbRuntime::unixEndpointWanted(config));
}

}  // namespace
}  // namespace RTC::detail
