// SPDX-License-Identifier: Apache-2.0
// Process handling of the end-to-end fixture; see E2eFixture.h.
#include "E2eFixture.h"

#include <WaitUntil.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace tolvan::e2e {
namespace {

// Enough of a huge stderr to explain a failure without flooding the log.
constexpr std::size_t DumpHead = 8000;
constexpr std::size_t DumpTail = 8000;

// Counts bytes, not characters. Up to 16000 bytes come back whole; a text of 20000 bytes becomes
// its first 8000, a note that 4000 were left out, and its last 8000.
std::string shortened(const std::string& text) {
  if (text.size() <= DumpHead + DumpTail) {
    return text;
  }
  return text.substr(0, DumpHead) + "\n[... " + std::to_string(text.size() - DumpHead - DumpTail) +
         " bytes left out ...]\n" + text.substr(text.size() - DumpTail);
}

// Compares whole lines, so looking for "Tolvan0.rtc" is not satisfied by a line "Tolvan0.rtc2", as
// a substring search would be.
bool hasLine(const std::string& listing, const std::string& line) {
  std::istringstream in(listing);
  std::string l;
  while (std::getline(in, l)) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

}  // namespace

int ToolRun::exitCode() const {
  // A run ended by a signal gives -1, and so does the initial status of -1. A test that only
  // expects a non-zero code therefore also accepts a killed program.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToolRun::describe() const {
  return command + "\n  " + test::describeStatus(status) + "\n  stdout: " + out +
         "\n  stderr: " + err;
}

std::string bannerText() {
  return expectedText("banner.txt");
}

std::string expectedText(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(TOLVAN_E2E_EXPECTED) / name;
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error("missing expected output " + path.string());
  }
  return test::readFile(path);
}

std::string shortHostName() {
  std::array<char, 256> buffer{};
  // The array starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if the system cuts it short.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
    return "localhost";
  }
  const std::string name(buffer.data());
  // Without a dot, find gives npos and substr keeps the whole name; "build7.lan" becomes "build7".
  return name.substr(0, name.find('.'));
}

bool onPath(const std::string& program) {
  std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

E2eFixture::E2eFixture() = default;

E2eFixture::~E2eFixture() {
  stopChildren();
}

void E2eFixture::stopChildren() {
  // Popping from the back fixes the order, which destroying the whole vector at once would leave
  // open. The vector ends up empty, so the destructor's call does nothing after a derived
  // fixture's own. References from startProcess are dead after this.
  while (!m_children.empty()) {
    m_children.pop_back();
  }
}

void E2eFixture::SetUp() {
  std::filesystem::create_directory(runtimeDir());
  // Set explicitly because the mode create_directory gives depends on the umask.
  std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
  // Each temporary stream creates an empty file and closes it at once; isolatedEnvironment points
  // the children at both.
  std::ofstream{m_tmp / "omniORB.cfg"};
  std::ofstream{m_tmp / "rtc.conf"};
  // When this is off m_names stays null, so names(), nameServerAddress() and what builds on them,
  // such as componentCommand, must not be called.
  if (m_startNameServer) {
    m_names = std::make_unique<test::NameServer>(m_tmp / "names");
  }
}

void E2eFixture::TearDown() {
  // Runs before the destructor stops the children, so a hung one can still be reported as running
  // and the folder with the logs still exists.
  if (!HasFailure()) {
    return;
  }
  std::cerr << "==== processes of this test, in start order ====\n";
  for (const auto& child : m_children) {
    const bool running = child->running();
    std::cerr << "---- " << child->commandLine() << " (pid " << child->pid()
              << (running ? ", still running" : "") << ")\n"
              << "stderr:\n"
              << shortened(child->stderrText());
    const std::string out = child->stdoutText();
    if (!out.empty()) {
      std::cerr << "stdout:\n" << shortened(out);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) {
    const std::string file = entry.path().filename().string();
    // Takes names like "rtc1234.log", which componentCommand's "rtc%p.log" pattern yields;
    // rtc.conf fails the extension check.
    if (file.rfind("rtc", 0) == 0 && entry.path().extension() == ".log") {
      std::cerr << "---- runtime log " << entry.path() << "\n"
                << shortened(test::readFile(entry.path()));
    }
  }
  if (m_names) {
    std::cerr << "---- omniNames error log\n" << m_names->errorLog();
  }
  std::cerr << "==== end ====\n";
}

std::string E2eFixture::componentPath() const {
  return shortHostName() + ".host_cxt/Tolvan0.rtc";
}

std::vector<std::string> E2eFixture::isolatedEnvironment() const {
  return {"OMNIORB_CONFIG=" + (m_tmp / "omniORB.cfg").string(),
          "RTC_MANAGER_CONFIG=" + (m_tmp / "rtc.conf").string(),
          "XDG_RUNTIME_DIR=" + runtimeDir().string()};
}

test::ChildProcess& E2eFixture::startProcess(const std::vector<std::string>& argv, bool pipeStdin) {
  test::ChildOptions options;
  options.pipeStdin = pipeStdin;
  return startProcess(argv, options);
}

test::ChildProcess& E2eFixture::startProcess(const std::vector<std::string>& argv,
                                             test::ChildOptions options) {
  std::vector<std::string> env = isolatedEnvironment();
  env.insert(env.end(), options.env.begin(), options.env.end());
  options.env = std::move(env);
  // Replaces any folder the caller set, while the caller's environment entries are kept after the
  // fixture's.
  options.workDir = m_tmp.path();
  // The vector holds pointers, so a returned reference stays valid when later children make it
  // grow.
  m_children.push_back(std::make_unique<test::ChildProcess>(argv, m_tmp / "logs", options));
  return *m_children.back();
}

test::ChildProcess& E2eFixture::startComponent(const std::vector<std::string>& extra) {
  return startProcess(componentCommand(extra));
}

std::vector<std::string> E2eFixture::componentCommand(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{Programs::tolvanComp,
                                "-o",
                                names().nameserversOption(),
                                "-o",
                                "corba.endpoints:127.0.0.1:",
                                "-o",
                                "logger.file_name:" + (m_tmp / "rtc%p.log").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

test::ChildProcess& E2eFixture::startBoundComponent(const std::vector<std::string>& extra) {
  test::ChildProcess& component = startComponent(extra);
  // EXPECT rather than ASSERT, which cannot be used in a function returning a value. The caller
  // gets the component even on failure and has to check HasFailure() itself.
  EXPECT_TRUE(waitForBinding()) << componentPath() << " never appeared on " << nameServerAddress();
  return component;
}

ToolRun E2eFixture::runProcess(const std::vector<std::string>& argv) {
  test::ChildProcess& child = startProcess(argv);
  ToolRun run;
  run.command = child.commandLine();
  std::optional<int> status = child.waitForExit(ToolDeadline);
  if (!status) {
    // The note is put into err first and the captured stderr is appended below, so describe()
    // shows both.
    status = child.stop(SIGKILL, 5s);
    run.err = "[did not finish within the deadline and was killed]\n";
  }
  run.status = status.value_or(-1);
  run.out = child.stdoutText();
  run.err += child.stderrText();
  return run;
}

ToolRun E2eFixture::runTool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program, "--nameserver", nameServerAddress()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

bool E2eFixture::componentBound() {
  const std::string path = componentPath();
  const std::string context = path.substr(0, path.find('/'));
  // For "build7.host_cxt/Tolvan0.rtc" the root listing must hold "build7.host_cxt/" before that
  // context is listed for "Tolvan0.rtc". Before the component registers, the context may not exist
  // yet.
  if (!hasLine(names().list(), context + "/")) {
    return false;
  }
  return hasLine(names().list(context), path.substr(path.find('/') + 1));
}

bool E2eFixture::waitForBinding() {
  return test::waitUntil(
      [&] {
        try {
          return componentBound();
        } catch (const std::exception&) {
          // A lasting error is swallowed too and shows only as false once FactDeadline has passed.
          return false;  // a name server still starting up or busy; ask again
        }
      },
      FactDeadline, 50ms);
}

test::ChildProcess& E2eFixture::startConnectedSender(test::ChildProcess& component) {
  test::ChildProcess& sender = startProcess(
      {Programs::rtcSend, "--nameserver", nameServerAddress(), "--activate", componentPath()},
      true);
  EXPECT_TRUE(sender.writeStdin("first\n"));
  const std::string first = bannerText() + "first\n";
  // Compares the entire stderr, so the component must not have printed any sample before this
  // call.
  EXPECT_EQ(waitForStderr(component, first.size()), first);
  return sender;
}

std::string E2eFixture::waitForStderr(test::ChildProcess& child, std::size_t length) {
  std::string text;
  test::waitUntil(
      [&] {
        text = child.stderrText();
        // A child that has exited ends the wait early, since its output can no longer reach the
        // length.
        return text.size() >= length || !child.running();
      },
      FactDeadline, 50ms);
  // Read again to include what the child wrote between the last read and its exit. The result may
  // be shorter or longer than length, so callers compare the text itself.
  return child.stderrText();
}

}  // namespace tolvan::e2e
