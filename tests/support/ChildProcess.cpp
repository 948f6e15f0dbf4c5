// SPDX-License-Identifier: Apache-2.0
// Starts, watches and always reaps a test's child process; see ChildProcess.h.
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

// Starts a program with fork and execve and keeps track of it until its wait status has been
// collected. The constructor prepares the environment, program path, log files and pipes first, so
// that the child only has to make system calls between fork and exec, and it learns of a failed
// start through a pipe. Afterwards reap() is the one place that calls waitpid; running,
// waitForExit, stop and the destructor all go through it. Once it has stored m_status, the PID is
// neither waited for nor signalled again.
extern char** environ;

namespace tolvan::test {
namespace {

// The parent learns of a failed start from the report pipe, not from this code, which a program
// could also return by itself.
constexpr int ExecFailedCode = 127;
constexpr int MaxLogNameAttempts = 1000;
// Fallback bound for marking descriptors close-on-exec where close_range() is missing.
constexpr long MaxFallbackFd = 65536;
// Upper limit of the pause in waitForExit, which grows as 1, 2, 4, 8, 16 and then 20 ms.
constexpr std::chrono::milliseconds MaxPoll{20};

/// Owns one file descriptor of the parent's side while the child is being started.
class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Gives up ownership without closing; the caller must close the descriptor from then on.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes what was held before, so an Fd can be reused, as errFd is when stderr is redirected.
  void reset(int fd = -1) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = fd;
  }

private:
  int m_fd;
};

// The default argument reads errno at the moment of the call, so call this directly after the
// failing function or pass the error explicitly.
[[noreturn]] void throwErrno(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

// An entry without '=' is its own key, because substr with npos takes the whole string.
std::string keyOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// With PATH=/bin inherited and PATH=/opt in extra, only PATH=/opt remains. Inherited entries are
// dropped rather than followed by a second one, since which duplicate a program reads is up to
// that program.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto& x : extra) {
      if (keyOf(x) == keyOf(entry)) {
        overridden = true;
        break;
      }
    }
    if (!overridden) {
      result.push_back(std::move(entry));
    }
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Resolved before fork(): the child of a threaded process must stay async-signal-safe, and
// execvp() allocates.
std::string findProgram(const std::string& name, const std::vector<std::string>& env) {
  // A name with a slash is not searched for; if it cannot be run, execve reports that later.
  if (name.find('/') != std::string::npos) {
    return name;
  }
  // Used when the child's environment has no PATH. The search reads that environment, not the
  // test's, so a PATH given in ChildOptions::env counts.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (keyOf(e) == "PATH") {
      path = e.substr(5);
    }
  }
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH means the current directory: "/a::/b" is searched as /a, ".", /b.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throwErrno("cannot find program '" + name + "' in PATH", ENOENT);
}

// The result points into strings, which must outlive it and stay unmodified until execve. The
// closing null is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

// Claims "<stem>.stdout" with O_EXCL so that two children of one test never share a log.
std::filesystem::path claimLogStem(const std::filesystem::path& logDir, const std::string& stem,
                                   Fd& stdoutFd) {
  for (int n = 1; n <= MaxLogNameAttempts; ++n) {
    // For the stem "tool" the names tried are tool, tool-2, tool-3 and so on.
    std::filesystem::path base = logDir / (n == 1 ? stem : stem + "-" + std::to_string(n));
    std::string out = base.string() + ".stdout";
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      stdoutFd.reset(fd);
      return base;
    }
    // Only an existing file leads to the next name; for other errors, such as a missing
    // permission, another name would not help.
    if (errno != EEXIST) {
      throwErrno("cannot create " + out);
    }
  }
  throw std::runtime_error("no free log name for " + stem + " in " + logDir.string());
}

void writeErrnoAndExit(int fd) {
  // errno is saved before write can change it. _exit skips exit handlers and the flushing of stdio
  // buffers copied from the test process, whose content would otherwise be written twice.
  int err = errno;
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(ExecFailedCode);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::filesystem::path& logDir,
                           ChildOptions options)
    : m_argv(std::move(argv)), m_gracePeriod(options.gracePeriod) {
  if (m_argv.empty()) {
    throw std::invalid_argument("ChildProcess needs a program to run");
  }
  std::filesystem::create_directories(logDir);

  std::vector<std::string> env = childEnvironment(options.env);
  std::string program = findProgram(m_argv[0], env);
  // A separate copy supplies the mutable pointers for execve, while m_argv stays as it is for
  // commandLine().
  std::vector<std::string> argvCopy = m_argv;
  std::vector<char*> argvPtrs = pointers(argvCopy);
  std::vector<char*> envPtrs = pointers(env);
  std::string workDir = options.workDir.string();

  std::string stem = options.logName.empty() ? std::filesystem::path(m_argv[0]).filename().string()
                                             : options.logName;
  Fd outFd;
  std::filesystem::path base = claimLogStem(logDir, stem, outFd);
  m_stdoutPath = base.string() + ".stdout";
  m_stderrPath = base.string() + ".stderr";
  // The log is created even when stderr goes elsewhere, so stderrText() then reads an empty file.
  // O_EXCL is not needed here, as the stem was claimed with the stdout file.
  Fd errFd(::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (errFd.get() >= 0 && options.stderrFd >= 0) {
    // Duplicating leaves the caller's descriptor open and owned by the caller. A failure gives -1
    // and is caught by the check below.
    errFd.reset(::fcntl(options.stderrFd, F_DUPFD_CLOEXEC, 0));
  }
  if (errFd.get() < 0) {
    throwErrno("cannot create " + m_stderrPath.string());
  }

  Fd inRead;
  Fd inWrite;
  if (options.pipeStdin) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throwErrno("pipe2");
    }
    inRead.reset(fds[0]);
    inWrite.reset(fds[1]);
  } else {
    inRead.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (inRead.get() < 0) {
      throwErrno("cannot open /dev/null");
    }
  }

  // The child reports a failed exec through this pipe; a successful exec closes it empty.
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) {
    throwErrno("pipe2");
  }
  Fd reportRead(reportFds[0]);
  Fd reportWrite(reportFds[1]);

  // Settled before fork and used only in the fallback loop: a limit of 1024 gives 1024, an
  // unlimited or larger one gives 65536.
  long maxFd = MaxFallbackFd;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<long>(limit.rlim_cur) < maxFd) {
    maxFd = static_cast<long>(limit.rlim_cur);
  }
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    throwErrno("fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would ever arrive. The changed
    // parent PID reveals that case.
    if (::getppid() != parent) {
      ::_exit(ExecFailedCode);
    }
    // The signal mask is kept across exec, so a signal blocked in the test would stay blocked in
    // the child, SIGTERM included.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals survive exec; whatever the test process ignores, its children should not.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      // The system does not allow the action of these two to be changed.
      if (sig != SIGKILL && sig != SIGSTOP) {
        ::sigaction(sig, &dfl, nullptr);
      }
    }
    // dup2 clears close-on-exec on the copies, so these three descriptors survive exec although
    // their sources do not.
    if (::dup2(inRead.get(), STDIN_FILENO) < 0 || ::dup2(outFd.get(), STDOUT_FILENO) < 0 ||
        ::dup2(errFd.get(), STDERR_FILENO) < 0) {
      writeErrnoAndExit(reportWrite.get());
    }
    // The test process holds ORB sockets and other children's pipes; none must leak, or a
    // child would keep another's stdin open.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Descriptors are marked, not closed, because the report pipe is still needed if chdir or
      // execve fails. Numbers that are not open just make fcntl fail.
      for (long fd = STDERR_FILENO + 1; fd < maxFd; ++fd) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
    }
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      writeErrnoAndExit(reportWrite.get());
    }
    ::execve(program.c_str(), argvPtrs.data(), envPtrs.data());
    // Reached only when execve failed, since on success it does not return.
    writeErrnoAndExit(reportWrite.get());
  }

  m_pid = pid;
  // The parent's copy of the write end must be closed first, or the read below would never see end
  // of file after a successful exec.
  reportWrite.reset();
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  // A complete int means the start failed. The child is reaped here because the destructor does
  // not run for an object whose constructor throws.
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    reap(true);
    throwErrno("cannot start " + commandLine(), childErrno);
  }
  // Stays -1 without a stdin pipe, which is how writeStdin recognises that case.
  m_stdinFd = inWrite.release();
}

ChildProcess::~ChildProcess() {
  closeStdin();
  if (reap(false)) {
    return;
  }
  ::kill(m_pid, SIGTERM);
  // Tests whether a status exists, not its value, so an exit code of 0 counts as ended too.
  if (waitForExit(m_gracePeriod)) {
    return;
  }
  ::kill(m_pid, SIGKILL);
  reap(true);
}

bool ChildProcess::reap(bool block) {
  // A stored status ends the matter: waitpid would fail on a second call, and the number might by
  // then belong to another process.
  if (m_status) {
    return true;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == m_pid) {
    m_status = status;
    return true;
  }
  if (r < 0) {
    // Someone else reaped it (SIGCHLD ignored?): it is gone, with no status to tell.
    m_status = -1;
    return true;
  }
  // waitpid returned 0, which WNOHANG gives while the child is still running.
  return false;
}

bool ChildProcess::running() {
  return !reap(false);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds poll{1};
  // The child is checked before the deadline, so a timeout of 0 still polls once, and an exit
  // during the last pause is noticed.
  while (!reap(false)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    poll = std::min(poll * 2, MaxPoll);
  }
  return m_status;
}

std::optional<int> ChildProcess::stop(int sig, std::chrono::milliseconds timeout) {
  // Never signal a reaped PID: the number may belong to someone else by now.
  if (!reap(false)) {
    ::kill(m_pid, sig);
  }
  return waitForExit(timeout);
}

bool ChildProcess::writeStdin(std::string_view data) {
  if (m_stdinFd < 0) {
    throw std::logic_error("stdin of " + commandLine() + " is not a pipe or is closed");
  }
  // A child that has gone raises SIGPIPE in this thread; block it, and swallow the one we cause.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // If a SIGPIPE was already pending it is not ours, and it is left for whoever expects it.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);

  bool ok = true;
  while (!data.empty()) {
    // A pipe may take only part of the data, so the rest is sent in further rounds. The call
    // blocks while the pipe is full and the child does not read.
    ssize_t n = ::write(m_stdinFd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // The signal must be taken before the old mask returns, or it would be delivered at that point
  // and by default end the test. The zero timeout keeps this from waiting.
  if (!ok && errno == EPIPE && !wasPending) {
    timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return ok;
}

void ChildProcess::closeStdin() {
  if (m_stdinFd >= 0) {
    ::close(m_stdinFd);
    // Makes a second call harmless, such as the one from the destructor, which could otherwise
    // close a reused descriptor number.
    m_stdinFd = -1;
  }
}

std::string ChildProcess::stdoutText() const {
  return readFile(m_stdoutPath);
}

std::string ChildProcess::stderrText() const {
  return readFile(m_stderrPath);
}

// Arguments are not quoted, so one that contains a space looks like two.
std::string ChildProcess::commandLine() const {
  std::string result;
  for (const auto& a : m_argv) {
    if (!result.empty()) {
      result += ' ';
    }
    result += a;
  }
  return result;
}

bool exitedWith(int status, int code) {
  // The exit code is meaningful only after a normal exit, so that is checked first. The raw status
  // 512 means exit code 2 on Linux.
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killedBy(int status, int sig) {
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  }
  // Covers the -1 that reap() stores when the real status was lost.
  return "wait status " + std::to_string(status);
}

std::string readFile(const std::filesystem::path& path) {
  // If the file cannot be opened, the iterator starts at the end and the result is an empty
  // string, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tolvan::test
