// SPDX-License-Identifier: Apache-2.0
// Checks the multi-process test helpers themselves: what other tests rely on to clean up.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "NameServer.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace tolvan::test {
namespace {

using namespace std::chrono_literals;

constexpr auto Deadline = 20s;

// Signal 0 delivers nothing and only checks that the process exists. A child that has ended but
// was not reaped still exists, so true means it was reaped too. Any other error, such as EPERM,
// counts as not gone.
bool pidGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ChildProcess, RunsWithEnvironmentAndFolderAndCapturesBothStreams) {
  TempDir dir;
  const std::filesystem::path work = dir / "work";
  std::filesystem::create_directories(work);
  ChildOptions options;
  // One variable that is new and one the test process normally has, to show that given values
  // replace inherited ones.
  options.env = {"TOLVAN_PROBE=from-test", "HOME=/replaced"};
  options.workDir = work;
  ChildProcess child({"sh", "-c", "echo \"$TOLVAN_PROBE $HOME\"; pwd; echo oops >&2; exit 3"},
                     dir / "logs", options);

  // The value is a raw wait status, so it is read through exitedWith and killedBy and never
  // compared with 3 directly.
  const std::optional<int> status = child.waitForExit(Deadline);
  ASSERT_TRUE(status.has_value()) << child.stderrText();
  EXPECT_TRUE(exitedWith(*status, 3)) << describeStatus(*status);
  EXPECT_FALSE(killedBy(*status, SIGTERM));
  EXPECT_EQ(child.stdoutText(), "from-test /replaced\n" + work.string() + "\n");
  EXPECT_EQ(child.stderrText(), "oops\n");

  // A second child with the same program must not overwrite the first one's logs.
  ChildProcess again({"sh", "-c", "echo second"}, dir / "logs", options);
  ASSERT_TRUE(again.waitForExit(Deadline));
  EXPECT_NE(again.stdoutPath(), child.stdoutPath());
  EXPECT_EQ(child.stderrText(), "oops\n");

  // Not in PATH (found out before fork) and not executable (found out by the child's exec).
  for (const char* missing : {"tolvan-no-such-program", "/nonexistent/tolvan-program"}) {
    // A program that cannot be started is reported by the constructor, even when the failure
    // happens in the child after the fork.
    EXPECT_THROW(ChildProcess({missing}, dir / "logs"), std::system_error) << missing;
  }
}

TEST(ChildProcess, FeedsStdinUntilClosed) {
  TempDir dir;
  ChildOptions options;
  options.pipeStdin = true;
  ChildProcess cat({"cat"}, dir.path(), options);
  ASSERT_TRUE(cat.writeStdin("first line\n"));
  ASSERT_TRUE(cat.writeStdin("second"));
  // cat ends only at end of input, so it keeps running until closeStdin() is called.
  EXPECT_TRUE(cat.running());
  cat.closeStdin();
  const std::optional<int> status = cat.waitForExit(Deadline);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
  EXPECT_EQ(cat.stdoutText(), "first line\nsecond");

  // Writing to a child that has gone must report it, not kill the test with SIGPIPE.
  ChildProcess gone({"true"}, dir.path(), options);
  // Waiting for the exit first makes sure the reading end of the pipe is closed before the write.
  ASSERT_TRUE(gone.waitForExit(Deadline));
  EXPECT_FALSE(gone.writeStdin("nobody reads this"));
}

TEST(ChildProcess, StopsBySignalAndDestructorKillsWhatIgnoresTerm) {
  TempDir dir;
  {
    ChildProcess sleeper({"sleep", "60"}, dir.path());
    // The sleep of 60 seconds is longer than the 20-second Deadline, so only the signal can end it
    // in time.
    const std::optional<int> status = sleeper.stop(SIGINT, Deadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(killedBy(*status, SIGINT)) << describeStatus(*status);
    EXPECT_FALSE(sleeper.running());
  }

  pid_t stubborn = 0;
  {
    ChildOptions options;
    options.gracePeriod = 100ms;
    ChildProcess child({"sh", "-c", "trap '' TERM; echo ready; exec sleep 60"}, dir.path(),
                       options);
    stubborn = child.pid();
    // "ready" is printed after the trap is set; a SIGTERM sent earlier could still kill the shell.
    // exec keeps both the pid and the ignored signal.
    ASSERT_TRUE(waitUntil([&] { return child.stdoutText() == "ready\n"; }, Deadline));
    EXPECT_FALSE(child.stop(SIGTERM, 50ms).has_value()) << "SIGTERM is ignored";
  }
  EXPECT_TRUE(pidGone(stubborn)) << "the destructor must SIGKILL and reap";
}

TEST(NameServer, AnswersListingsAndLeavesNoProcess) {
  TempDir dir;
  pid_t pid = 0;
  {
    NameServer first(dir.path());
    // Both servers run at once from the same folder, so neither may take the other's port.
    NameServer second(dir.path());
    pid = first.pid();
    EXPECT_NE(first.port(), second.port());
    EXPECT_EQ(first.address(), "127.0.0.1:" + std::to_string(first.port()));
    EXPECT_EQ(first.nameserversOption(), "corba.nameservers:" + first.address());
    EXPECT_EQ(first.initRef(), "NameService=corbaloc::" + first.address() + "/NameService");
    EXPECT_EQ(first.list(), "") << "a fresh server has no bindings";
    EXPECT_THROW(first.list("missing.host_cxt"), std::runtime_error);
    // Shows that the process exists inside the block, which gives the pidGone check after it its
    // meaning.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_TRUE(pidGone(pid));
}

}  // namespace
}  // namespace tolvan::test
