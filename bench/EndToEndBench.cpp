// SPDX-License-Identifier: Apache-2.0
// TolvanComp measured as users run it, in processes of its own, against bare omniORB processes
// doing the least the same job needs: throughput, latency, idle CPU, memory, and many
// components on one name server. Writes one markdown table, a CSV and a latency plot.
//
// Usage: bench_end_to_end [--smoke] [--out DIR] [--programs BUILD_DIR] [--samples N]
//                         [--repeats N] [--latency-samples N] [--scale N]
//                         [--only throughput|latency|startup|modules|manager|idle|scale|wake]
#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchSenders.h"
#include "MemoryParts.h"
#include "ProgramImage.h"

#include "manager/OrbRuntime.h"
#include "util/RemoteCalls.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>
#include <Manager.hh>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolvan::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These lines go unchecked at the head of a component's output; the raw server prints none, so
// runOnce passes 0 for it. bannerBytes counts the same four lines in bytes, so the two must change
// together.
constexpr std::size_t BannerLines = 4;  // TolvanComp's banner before the first sample
// Bounds the wait for one process to become reachable, and one rtc-ctl activate call. RunLimit
// bounds the longer waits: a sender's exit, the last line of a run, and the bindings in scale.
constexpr auto StartLimit = 30s;
constexpr auto RunLimit = 300s;

struct Options {
  bool smoke = false;
  fs::path out;
  fs::path programs;  // the build folder holding host/, tools/ and bench/helpers/
  std::size_t samples = 200000;
  int repeats = 3;
  std::size_t scale = 1000;
  std::size_t latencySamples = 20000;
  std::size_t startups = 21;
  // Sent once to the active component and once to the bare server before memory is read a second
  // time.
  std::size_t memorySamples = 1000000;
  // The total for the idle section, split over ten windows: 10 gives windows of 1 s, the smoke
  // value 1 gives 0.1 s.
  double idleSeconds = 10;
  std::string only;  // one section ("idle" is idle CPU and memory), or empty for all
};

// Takes a copy because sorting must not disturb the caller's order: idleAndMemory later pairs
// windows by index. An even count averages the middle two, so {9, 1, 4, 2} gives (2 + 4) / 2 = 3.
// No values give 0.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) {
    return 0;
  }
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Needs ascending input and a fraction from 0 to 1. The position is cut down to a whole index,
// without interpolation: for 2000 values, 0.99 * 1999 = 1979.01 picks index 1979.
double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) {
    return 0;
  }
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

// Reduces repeated runs to one row. Baseline and note are left for the caller to fill in.
ReportRow spread(const std::string& section, const std::string& figure, const std::string& unit,
                 const std::vector<double>& runs) {
  ReportRow row;
  row.section = section;
  row.figure = figure;
  row.unit = unit;
  row.value = medianOf(runs);
  // min_element returns the end iterator for an empty range, which must not be dereferenced.
  row.min = runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end());
  row.max = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
  return row;
}

// A figure of one value against one baseline value (0: none).
ReportRow valueRow(const std::string& section, const std::string& figure, const std::string& unit,
                   double value, const std::string& baselineName = {}, double baseline = 0) {
  ReportRow row;
  row.section = section;
  row.figure = figure;
  row.unit = unit;
  row.value = row.min = row.max = value;
  row.baselineName = baselineName;
  row.baseline = baseline;
  return row;
}

// A mapping of /proc/PID/smaps by its file's name ("[heap]", "[anon]" as they are).
std::string mappingName(const std::string& mapping) {
  const std::string file = fs::path(mapping).filename().string();
  return file.empty() ? mapping : file;
}

// Reads a child's standard error from a pipe, checking every line after the banner.
class LineReader {
public:
  // Takes over fd: the destructor closes it, so the caller must not. The first skip lines are read
  // but not checked, and count is the number of lines expected after them.
  LineReader(int fd, std::size_t skip, TextKind kind, std::size_t size, std::size_t count)
      : m_fd(fd), m_skip(skip), m_kind(kind), m_size(size), m_count(count) {
    // Started in the body, not in the initializer list: m_done, m_seen and the mutex are declared
    // after m_thread and would not be constructed yet when run() used them.
    m_thread = std::thread([this] { run(); });
  }
  ~LineReader() {
    ::close(m_fd);  // the writer may still hold its end: end the read from here
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  // The thread holds this pointer and the object owns the descriptor, so a copy would share both.
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// Waits until count lines arrived (true) or limit passed.
  bool wait(std::chrono::milliseconds limit) {
    // Polling each millisecond does not blur the result, because the arrival time is taken by the
    // reading thread and fetched through lastNs().
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!m_done.load()) {
      if (std::chrono::steady_clock::now() >= end) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Stays 0 until the last expected line is in, so read it only after wait() returned true.
  std::int64_t lastNs() const { return m_lastNs.load(); }
  std::size_t seen() const { return m_seen.load(); }
  // Describes the first line that differed, or is empty if none did. wait() returning true says
  // only that enough lines came, so callers check this too.
  std::string error() {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
  }
  // Filled only for TextKind::Stamp, in order of arrival.
  std::vector<double> latenciesMicros() {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_latencies;
  }

private:
  void run() {
    // 1 MiB, the capacity LineSink asks for on the pipe, so that one read can drain a full pipe.
    std::vector<char> block(1 << 20);
    std::string partial;
    std::string expected;
    std::size_t lines = 0;
    for (;;) {
      const ssize_t got = ::read(m_fd, block.data(), block.size());
      // Zero means that the last writer closed its end. m_done then stays false if lines are still
      // owed, and wait() reports that by running into its limit.
      if (got <= 0) {
        return;
      }
      // One clock reading serves all lines that end in this block. It is taken before they are
      // checked, so comparing texts does not add to their arrival times.
      const std::int64_t now = monotonicNs();
      std::size_t from = 0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        if (block[i] != '\n') {
          continue;
        }
        // Joins what earlier reads left of this line with its end. Reads of "12\n3" and "4\n"
        // yield the lines "12" and "34".
        partial.append(block.data() + from, i - from);
        from = i + 1;
        if (lines++ >= m_skip) {
          check(partial, expected, now);
        }
        partial.clear();
      }
      // Keeps the unfinished tail for the next read; it is empty if the block ended in a newline.
      partial.append(block.data() + from, static_cast<std::size_t>(got) - from);
    }
  }

  // Runs on the reading thread only, which makes it the single writer of m_seen; the load and the
  // later store therefore need no combined atomic step. The expected string is passed in to reuse
  // its buffer.
  void check(const std::string& line, std::string& expected, std::int64_t now) {
    const std::size_t index = m_seen.load();
    if (m_kind == TextKind::Stamp) {
      std::lock_guard<std::mutex> lock(m_errorMutex);
      // The line is the sending time in nanoseconds on the clock that now comes from, and dividing
      // by 1000 gives microseconds. A line "1000000" read at 1250000 counts as 250 µs.
      m_latencies.push_back(static_cast<double>(now - std::stoll(line)) / 1000.0);
    } else {
      expectedText(m_kind, index, m_size, expected);
      if (line != expected) {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        // Only the first mismatch is kept, since one lost line shifts all that follow. Both texts
        // are cut to 40 characters to keep a 1 KiB sample out of the message.
        if (m_error.empty()) {
          m_error = "line " + std::to_string(index + 1) + " is '" + line.substr(0, 40) +
                    "', expected '" + expected.substr(0, 40) + "'";
        }
      }
    }
    // A wrong line counts as arrived too, so a run with bad text ends with its mismatch and not
    // with a timeout.
    m_seen.store(index + 1);
    if (index + 1 == m_count) {
      // The time must be stored before the flag: once wait() sees m_done, lastNs() has to be
      // valid. Testing for equality keeps surplus lines from moving the time.
      m_lastNs.store(now);
      m_done.store(true);
    }
  }

  int m_fd;
  std::size_t m_skip;
  TextKind m_kind;
  std::size_t m_size;
  std::size_t m_count;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  std::atomic<std::int64_t> m_lastNs{0};
  std::atomic<std::size_t> m_seen{0};
  std::mutex m_errorMutex;  // guards m_error and m_latencies, read by the waiting thread
  std::string m_error;
  std::vector<double> m_latencies;
};

// The choice also decides what can be verified. A pipe gives each line an arrival time and a
// check, a file is checked once it has reached full size, and /dev/null leaves only the sender's
// word.
enum class Sink { File, Pipe, DevNull };

const char* sinkName(Sink sink) {
  switch (sink) {
    case Sink::File: return "file";
    case Sink::Pipe: return "pipe";
    case Sink::DevNull: return "/dev/null";
  }
  return "?";
}

// Where a receiver's standard error goes, and how its lines are checked.
class LineSink {
public:
  LineSink(Sink sink, const fs::path& file, std::size_t skip, TextKind kind, std::size_t size,
           std::size_t count)
      : m_sink(sink), m_file(file), m_skip(skip), m_kind(kind), m_size(size), m_count(count) {
    // The pipe has to exist before the receiver starts, because target() hands its write end to
    // that process. The other sinks leave both descriptors at -1.
    if (sink == Sink::Pipe) {
      // Close-on-exec keeps both ends out of programs started later. A stray copy of the write end
      // in another child would keep the reader from ever seeing the end of the stream.
      if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
      }
      ::fcntl(m_pipe[0], F_SETPIPE_SZ, 1 << 20);
    }
  }
  ~LineSink() {
    // Still open only if started() was never reached, for example because the receiver failed to
    // start; started() sets it to -1.
    if (m_pipe[1] >= 0) {
      ::close(m_pipe[1]);
    }
  }
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Call it before started(): for a pipe, the descriptor given here is the parent's write end,
  // which started() closes.
  ErrTarget target() const {
    ErrTarget t;
    t.kind = m_sink == Sink::Pipe   ? ErrTarget::Fd
             : m_sink == Sink::File ? ErrTarget::File
                                    : ErrTarget::DevNull;
    t.fd = m_pipe[1];
    t.path = m_file.string();
    return t;
  }
  /// After the receiver started: the parent lets go of the write end and starts reading.
  void started() {
    if (m_sink == Sink::Pipe) {
      ::close(m_pipe[1]);
      // While the parent held this end, the read could not report end of stream after the
      // receiver's exit. The -1 keeps the destructor from closing the number again, which might by
      // then belong to another file.
      m_pipe[1] = -1;
      // From here on the reader owns the read end.
      m_reader = std::make_unique<LineReader>(m_pipe[0], m_skip, m_kind, m_size, m_count);
    }
  }
  /// Waits for the last line; its arrival time, or fallbackNs where no line can be seen.
  std::int64_t waitForLast(std::int64_t fallbackNs, std::string& error) {
    if (m_sink == Sink::Pipe) {
      // Failure is reported through error, with 0 as the time. The caller must look at error
      // before it uses the result.
      if (!m_reader->wait(RunLimit)) {
        error = "only " + std::to_string(m_reader->seen()) + " of " + std::to_string(m_count) +
                " lines arrived";
        return 0;
      }
      // All lines have arrived, but one may have had the wrong text.
      error = m_reader->error();
      return m_reader->lastNs();
    }
    if (m_sink == Sink::File) {
      // Worked out once before polling, since it generates each expected text again.
      const std::uintmax_t bytes = expectedBytes();
      const auto end = std::chrono::steady_clock::now() + RunLimit;
      std::error_code ignored;
      // If the size cannot be read, file_size returns the largest uintmax_t, which ends the loop;
      // checkFile then finds the lines missing.
      while (fs::file_size(m_file, ignored) < bytes) {
        if (std::chrono::steady_clock::now() >= end) {
          error = "the file never reached its expected size";
          return 0;
        }
        std::this_thread::sleep_for(200us);
      }
      // Taken before checkFile so that reading the file back is not timed. It can lag the real end
      // by about one polling pause of 200 µs.
      const std::int64_t at = monotonicNs();
      error = checkFile();
      return at;
    }
    return fallbackNs;  // nothing to read back from /dev/null
  }
  // Empty for sinks other than a pipe, as no LineReader exists there.
  std::vector<double> latencies() const {
    return m_reader ? m_reader->latenciesMicros() : std::vector<double>();
  }

private:
  std::uintmax_t expectedBytes() const {
    // A skip above 0 adds the whole banner, so m_skip must be either 0 or BannerLines.
    std::uintmax_t bytes = m_skip > 0 ? bannerBytes() : 0;
    std::string text;
    for (std::size_t i = 0; i < m_count; ++i) {
      expectedText(m_kind, i, m_size, text);
      // The extra byte is the newline: a 16-byte text takes 17 bytes in the file.
      bytes += text.size() + 1;
    }
    return bytes;
  }
  // Each rule counts 61 bytes with its newline, and the last two ones are the newline of the title
  // and the empty line. That makes 122 + 43 + 1 + 1 = 167 bytes.
  static std::uintmax_t bannerBytes() {
    // The banner as TolvanComp prints it: two rules, the title and an empty line.
    return 2 * 61 + std::string(" Tolvan Component (Ver. 25th November 2011)").size() + 1 + 1;
  }
  // Compares the file with freshly generated texts and returns the first difference, or an empty
  // string if there is none.
  std::string checkFile() const {
    std::ifstream in(m_file);
    std::string line;
    // The body is empty on purpose: the condition itself reads and drops the banner lines.
    for (std::size_t i = 0; i < m_skip && std::getline(in, line); ++i) {
    }
    std::string expected;
    for (std::size_t i = 0; i < m_count; ++i) {
      if (!std::getline(in, line)) {
        return "the file ends after " + std::to_string(i) + " lines";
      }
      expectedText(m_kind, i, m_size, expected);
      if (line != expected) {
        return "line " + std::to_string(i + 1) + " of the file is not the expected one";
      }
    }
    // A further line means that a sample was printed twice or that something else was written
    // among them, which the size test alone would let pass.
    return std::getline(in, line) ? "the file holds more lines than were sent" : "";
  }

  Sink m_sink;
  fs::path m_file;
  std::size_t m_skip;
  TextKind m_kind;
  std::size_t m_size;
  std::size_t m_count;
  // Read end first, then write end; -1 marks one that is not open here.
  int m_pipe[2] = {-1, -1};
  std::unique_ptr<LineReader> m_reader;
};

// The private world of one benchmark run: folders, configuration, name server and ORB.
class Lab {
public:
  explicit Lab(const Options& options) : m_options(options) {
    // Nothing of an earlier run may be taken for this one's (a reference file, above all).
    fs::remove_all(options.out / "work");
    fs::remove_all(options.out / "run");
    fs::create_directories(options.out / "work");
    fs::create_directories(options.out / "run");
    fs::permissions(options.out / "run", fs::perms::owner_all);
    std::ofstream(options.out / "omniORB.cfg");
    std::ofstream(options.out / "rtc.conf");
    m_env = {"OMNIORB_CONFIG=" + (options.out / "omniORB.cfg").string(),
             "RTC_MANAGER_CONFIG=" + (options.out / "rtc.conf").string(),
             "XDG_RUNTIME_DIR=" + (options.out / "run").string()};
    ::setenv("OMNIORB_CONFIG", (options.out / "omniORB.cfg").c_str(), 1);
    // Every child gets the descriptor limit TolvanComp raises itself to, and the raw programs
    // TolvanComp's own ORB options, which follow that limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    m_orbDefaults = RTC::detail::OrbRuntime::runtimeDefaults();
    std::vector<std::string> orbArgs{"bench", "-ORBclientCallTimeOutPeriod", "10000"};
    std::vector<char*> argv;
    for (std::string& a : orbArgs) {
      argv.push_back(a.data());
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    m_orb = CORBA::ORB_init(argc, argv.data());
    startNameServer();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    m_host = host;
    m_host = m_host.substr(0, m_host.find('.'));
  }
  ~Lab() {
    m_root = CosNaming::NamingContext::_nil();
    m_names.reset();
    m_orb->destroy();
  }

  const Options& options() const { return m_options; }
  const std::vector<std::string>& env() const { return m_env; }
  std::string nameServer() const { return "127.0.0.1:" + std::to_string(m_port); }
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  const std::string& host() const { return m_host; }
  fs::path work(const std::string& name) const { return m_options.out / "work" / name; }
  std::string program(const char* rel) const { return (m_options.programs / rel).string(); }
  std::string unique(const std::string& stem) { return stem + std::to_string(m_counter++); }
  /// The ORB options TolvanComp gives its ORB, for the raw programs.
  const std::vector<std::string>& orbDefaults() const { return m_orbDefaults; }

  /// TolvanComp bound as bench.host_cxt/<name>.rtc, with extra arguments.
  std::unique_ptr<Process> startComponent(const std::string& name, const ErrTarget& err,
                                          const std::vector<std::string>& extra) {
    auto process = std::make_unique<Process>(componentArgv(name, extra), err, m_env);
    const auto end = std::chrono::steady_clock::now() + StartLimit;
    while (!bound("bench.host_cxt", name)) {
      if (std::chrono::steady_clock::now() >= end || process->waitFor(0ms)) {
        throw std::runtime_error("TolvanComp " + name + " was never bound");
      }
      std::this_thread::sleep_for(5ms);
    }
    return process;
  }
  /// TolvanComp's command line as startComponent runs it.
  std::vector<std::string> componentArgv(const std::string& name,
                                         const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv{program("host/TolvanComp"),
                                  "-o",
                                  "corba.nameservers:" + nameServer(),
                                  "-o",
                                  "naming.formats:bench.host_cxt/" + name + ".rtc",
                                  "-o",
                                  "logger.file_name:" + work("rtc%p.log").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  /// The raw server's command line as startRawServer runs it, over TCP and a Unix socket.
  std::vector<std::string> rawServerArgv(const char* server, const std::string& iorFile,
                                         const std::string& socketName) const {
    std::vector<std::string> argv{program(server), iorFile};
    argv.insert(argv.end(), m_orbDefaults.begin(), m_orbDefaults.end());
    argv.insert(argv.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPoint",
                             "giop:unix:" + (m_options.out / "run" / socketName).string()});
    return argv;
  }
  /// Whether the object answers a call: the bound component when name is given, else the
  /// object whose reference is in iorFile.
  bool answers(const std::string& name, const std::string& iorFile = {}) {
    try {
      CORBA::Object_var obj;
      if (!name.empty()) {
        obj = m_root->resolve(nameOf("bench.host_cxt/" + name + ".rtc"));
      } else {
        std::string ior;
        std::ifstream(iorFile) >> ior;
        if (ior.empty()) {
          return false;
        }
        obj = m_orb->string_to_object(ior.c_str());
      }
      return !CORBA::is_nil(obj) && !obj->_non_existent();
    } catch (const CORBA::Exception&) {
      return false;
    }
  }

  void activate(const std::string& name) {
    Process ctl({program("tools/rtc-ctl"), "--nameserver", nameServer(), "activate",
                 "bench.host_cxt/" + name + ".rtc"},
                ErrTarget{}, m_env);
    const std::optional<int> status = ctl.waitFor(StartLimit);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      throw std::runtime_error("rtc-ctl activate " + name + " failed");
    }
  }
  /// The raw server with its IOR written, over TCP on 127.0.0.1, and a Unix socket if asked.
  /// helper_any_server is the same server with CORBA::Any in it.
  /// With store, its put stores the sample and writes nothing.
  std::unique_ptr<Process> startRawServer(const ErrTarget& err, bool unixSocket,
                                          std::string& iorFile,
                                          const char* server = "bench/helpers/helper_raw_server",
                                          bool store = false) {
    const std::string name = unique("raw");
    iorFile = work(name + ".ior").string();
    std::vector<std::string> argv{program(server), iorFile};
    if (store) {
      argv.push_back("--store");
    }
    argv.insert(argv.end(), m_orbDefaults.begin(), m_orbDefaults.end());
    argv.insert(argv.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
    if (unixSocket) {
      argv.push_back("-ORBendPoint");
      argv.push_back("giop:unix:" + (m_options.out / "run" / (name + ".sock")).string());
    }
    auto process = std::make_unique<Process>(argv, err, m_env);
    const auto end = std::chrono::steady_clock::now() + StartLimit;
    while (!fs::exists(iorFile)) {
      if (std::chrono::steady_clock::now() >= end || process->waitFor(0ms)) {
        throw std::runtime_error("the raw server did not start");
      }
      std::this_thread::sleep_for(2ms);
    }
    return process;
  }

  bool bound(const std::string& context, const std::string& id) {
    try {
      // A name that is not there yet arrives as an exception. Any CORBA exception is read as "not
      // bound", which lets startComponent keep polling.
      CORBA::Object_var obj = m_root->resolve(nameOf(context + "/" + id + ".rtc"));
      return !CORBA::is_nil(obj);
    } catch (const CORBA::Exception&) {
      return false;
    }
  }
  /// Bindings in a first-level context, 0 when it does not exist.
  std::size_t countBindings(const std::string& context) {
    try {
      CORBA::Object_var obj = m_root->resolve(nameOf(context));
      CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(obj);
      CosNaming::BindingList_var list;
      CosNaming::BindingIterator_var rest;
      // Up to 100000 bindings come back in the list itself, so the length is the full count below
      // that number.
      ctx->list(100000, list, rest);
      // A non-nil iterator is an object in the name server and would stay there if it were not
      // destroyed.
      if (!CORBA::is_nil(rest)) {
        rest->destroy();
      }
      return list->length();
    } catch (const CORBA::Exception&) {
      return 0;
    }
  }

private:
  // "a.kind/b.kind" as a name: components split at '/', id and kind at the last '.'.
  static CosNaming::Name nameOf(const std::string& path) {
    // "bench.host_cxt/tolvan0.rtc" becomes two components: id "bench" with kind "host_cxt", then
    // id "tolvan0" with kind "rtc". A part such as "a.b.rtc" splits into "a.b" and "rtc".
    CosNaming::Name name;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = path.find('/', from);
      // Without a further slash the length is npos minus from, which substr cuts to the end of the
      // text.
      const std::string part = path.substr(from, slash - from);
      const std::size_t dot = part.rfind('.');
      const CORBA::ULong at = name.length();
      name.length(at + 1);
      // Assigning a const char* makes the sequence's string member take its own copy, so the
      // temporaries may vanish after the statement.
      name[at].id = part.substr(0, dot).c_str();
      name[at].kind = dot == std::string::npos ? "" : part.substr(dot + 1).c_str();
      if (slash == std::string::npos) {
        return name;
      }
      from = slash + 1;
    }
  }

  void startNameServer() {
    m_port = freeLoopbackPort();  // omniNames takes it right after
    const fs::path data = m_options.out / "names";
    fs::remove_all(data);
    fs::create_directories(data);
    m_names = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/omniNames", "-start", std::to_string(m_port),
                                 "-ignoreport", "-ORBendPoint",
                                 "giop:tcp:127.0.0.1:" + std::to_string(m_port), "-datadir",
                                 data.string(), "-errlog", (data / "err.log").string()},
        ErrTarget{ErrTarget::File, (data / "stderr.log").string(), -1}, m_env,
        (data / "stdout.log").string());
    const std::string ref = "corbaloc::" + nameServer() + "/NameService";
    const auto end = std::chrono::steady_clock::now() + StartLimit;
    for (;;) {
      try {
        CORBA::Object_var obj = m_orb->string_to_object(ref.c_str());
        m_root = CosNaming::NamingContext::_narrow(obj);
        if (!CORBA::is_nil(m_root)) {
          CosNaming::BindingList_var list;
          CosNaming::BindingIterator_var rest;
          m_root->list(1, list, rest);
          return;
        }
      } catch (const CORBA::Exception&) {
      }
      if (std::chrono::steady_clock::now() >= end) {
        throw std::runtime_error("omniNames did not start on " + nameServer());
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  const Options& m_options;
  std::vector<std::string> m_env;
  std::vector<std::string> m_orbDefaults;
  CORBA::ORB_var m_orb;
  std::unique_ptr<Process> m_names;
  CosNaming::NamingContext_var m_root;
  int m_port = 0;
  std::string m_host;
  int m_counter = 0;
};

// A line "<word> <number>" from a sending process, or an error.
long long expectWord(Process& process, const std::string& word) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the line.
  const std::optional<std::string> line = process.readLine();
  if (!line || line->rfind(word, 0) != 0) {
    throw std::runtime_error("the sender said '" + line.value_or("<nothing>") + "', expected '" +
                             word + "'");
  }
  // The line "start 12345" with the word "start " yields 12345. The line "ready" has nothing after
  // the word and yields 0, which callers ignore.
  return word.size() < line->size() ? std::stoll(line->substr(word.size())) : 0;
}

// How a sample reaches the receiver.
struct Route {
  bool component = true;           // TolvanComp, else the raw server
  bool store = false;              // the raw server stores each sample and writes nothing
  bool unixSocket = true;          // the receiver publishes a Unix socket beside TCP
  bool rtcSend = false;            // `seq N | rtc-send` instead of the publisher
  long callLimitMs = 0;            // the ORB's bound on every call of the publisher or the raw
                                   // client, 0: none (rtc-send has its own)
  bool fromSpawn = false;          // timed from the sender's start, as rtc-send must be
  bool bareSender = false;         // the publisher puts on the push endpoint itself (--bare)
  double pace = 0;                 // samples per second, 0: as fast as accepted
  double minGapUs = 0;             // the least time between two samples' sends
  bool steadyPace = false;         // each sample at one steady point of its slot
  std::vector<std::string> extra;  // more TolvanComp arguments
};

// The helpers' PACE argument (see parsePace).
std::string paceArgument(const Route& route) {
  std::string pace = std::to_string(route.pace);
  if (route.minGapUs > 0) {
    pace += "/" + std::to_string(route.minGapUs);
  }
  if (route.steadyPace) {
    pace += "@";
  }
  return pace;
}

struct Outcome {
  double rate = 0;             // samples per second
  double writesPerSample = 0;  // the receiver's write calls (/proc/PID/io syscw) per sample
  double receiverCpuUs = 0;    // the receiver's CPU per sample, from the first put to the last
  double senderCpuUs = 0;      // the sender's, from its start to its last put (not rtc-send's)
  double load = 0;             // the machine's 1-minute load average at the end of the run
  std::vector<double> latencies;
};

// The machine's 1-minute load average.
double machineLoad() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  return load;
}

// "load a–b": the lowest and highest load seen at the end of a figure's runs.
std::string loadRange(const std::vector<double>& loads) {
  char text[48];
  std::snprintf(text, sizeof text, "load %.1f–%.1f", *std::min_element(loads.begin(), loads.end()),
                *std::max_element(loads.begin(), loads.end()));
  return text;
}

// How many write calls (write, writev, pwrite...) a process has made: /proc/PID/io, no tracer.
long long writeCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "syscw:") {
      return value;
    }
  }
  return 0;
}

// One run: a fresh receiver, count samples through it, every line checked.
Outcome runOnce(Lab& lab, const Route& route, Sink sink, TextKind kind, std::size_t size,
                std::size_t count) {
  const std::string name = lab.unique(route.component ? "tolvan" : "raw");
  LineSink lines(sink, lab.work(name + ".err"), route.component ? BannerLines : 0, kind, size,
                 count);
  std::unique_ptr<Process> receiver;
  std::string iorFile;
  std::vector<std::string> componentArgs = route.extra;
  if (!route.unixSocket) {
    componentArgs.insert(componentArgs.end(), {"-o", "corba.endpoint_unix:NO"});
  }
  if (route.component) {
    receiver = lab.startComponent(name, lines.target(), componentArgs);
  } else {
    receiver = lab.startRawServer(lines.target(), route.unixSocket, iorFile,
                                  "bench/helpers/helper_raw_server", route.store);
  }
  lines.started();
  if (route.component) {
    lab.activate(name);
  }
  const std::string path = "bench.host_cxt/" + name + ".rtc";
  std::int64_t start = 0;
  std::int64_t end = 0;
  const long long writesBefore = writeCalls(receiver->pid());
  const double receiverCpuBefore = cpuSeconds(receiver->pid());
  double senderCpu = 0;
  std::unique_ptr<Process> sender;
  if (route.rtcSend) {
    const std::string command = "seq " + std::to_string(count) + " | '" +
                                lab.program("tools/rtc-send") + "' --nameserver " +
                                lab.nameServer() + " " + path;
    start = monotonicNs();
    sender = std::make_unique<Process>(
        std::vector<std::string>{"/bin/sh", "-c", command},
        ErrTarget{ErrTarget::File, lab.work(name + ".send.err").string(), -1}, lab.env());
  } else {
    std::vector<std::string> argv;
    if (route.component) {
      argv = {lab.program("bench/helpers/helper_publisher"),
              lab.nameServer(),
              path,
              std::to_string(count),
              std::to_string(size),
              textKindName(kind),
              paceArgument(route),
              std::to_string(route.callLimitMs)};
      if (route.bareSender) {
        argv.push_back("--bare");
      }
      if (!route.unixSocket) {
        argv.insert(argv.end(), {"-o", "corba.endpoint_unix:NO"});
      }
    } else {
      argv = {lab.program("bench/helpers/helper_raw_client"),
              iorFile,
              std::to_string(count),
              std::to_string(size),
              textKindName(kind),
              paceArgument(route)};
      argv.insert(argv.end(), lab.orbDefaults().begin(), lab.orbDefaults().end());
      if (!route.unixSocket) {
        argv.insert(argv.end(), {"-ORBclientTransportRule", "* tcp"});
      }
      if (route.callLimitMs > 0) {
        argv.insert(argv.end(),
                    {"-ORBclientCallTimeOutPeriod", std::to_string(route.callLimitMs)});
      }
    }
    const std::int64_t spawned = monotonicNs();
    sender = std::make_unique<Process>(
        argv, ErrTarget{ErrTarget::File, lab.work(name + ".send.err").string(), -1}, lab.env());
    expectWord(*sender, "ready");
    sender->say("go\n");
    start = expectWord(*sender, "start ");
    // rtc-send is timed from its start, so its partners in the comparison are timed alike.
    if (route.fromSpawn) {
      start = spawned;
    }
    end = expectWord(*sender, "end ");
    senderCpu = cpuSeconds(sender->pid());
  }
  const std::optional<int> status = sender->waitFor(RunLimit);
  if (route.rtcSend) {
    end = monotonicNs();
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("the sender to " + name + " failed; see " +
                             lab.work(name + ".send.err").string());
  }
  std::string error;
  const std::int64_t last = lines.waitForLast(end, error);
  if (!error.empty()) {
    throw std::runtime_error(name + " (" + sinkName(sink) + "): " + error);
  }
  const long long writes = writeCalls(receiver->pid()) - writesBefore;
  const double receiverCpu = cpuSeconds(receiver->pid()) - receiverCpuBefore;
  receiver->stop(SIGTERM, 10s);
  Outcome outcome;
  outcome.writesPerSample = static_cast<double>(writes) / static_cast<double>(count);
  outcome.receiverCpuUs = receiverCpu * 1e6 / static_cast<double>(count);
  outcome.senderCpuUs = senderCpu * 1e6 / static_cast<double>(count);
  outcome.load = machineLoad();
  outcome.rate = static_cast<double>(count) / (static_cast<double>(last - start) / 1e9);
  outcome.latencies = lines.latencies();
  return outcome;
}

void throughput(Lab& lab, Report& report) {
  const Options& o = lab.options();
  const std::string section = "throughput";
  // A run: what is measured, or a baseline; baselines are run once a repeat and shared.
  struct Run {
    Route route;
    Sink sink;
    TextKind kind;
    std::size_t size;
  };
  struct Compared {
    std::string baselineName;
    std::size_t run;  // index into runs
  };
  struct Config {
    std::string figure;
    std::size_t run;
    std::vector<Compared> baselines;
  };
  std::vector<Run> runs;
  const auto runOf = [&runs](const Route& route, Sink sink, TextKind kind, std::size_t size) {
    runs.push_back({route, sink, kind, size});
    return runs.size() - 1;
  };
  std::vector<Config> configs;
  // The publisher writes with subscription type flush, and a flush write bounds its put (unless
  // the ORB bounds every call): the ORB then polls the socket before each send and receive. The
  // raw client bounds each of its calls alike, so that both senders pay for a bound.
  const long writeBoundMs =
      static_cast<long>(RTC::detail::boundOf(RTC::detail::RemoteCall::Write).count());
  const std::string bound = std::to_string(writeBoundMs / 1000) + " s";
  for (const std::size_t size : {std::size_t{16}, std::size_t{1024}}) {
    const std::string bytes = size == 16 ? "16 B" : "1 KiB";
    for (const bool overUnix : {true, false}) {
      Route component;
      component.unixSocket = overUnix;
      Route raw;
      raw.component = false;
      raw.unixSocket = overUnix;
      raw.callLimitMs = writeBoundMs;
      Route rawStore = raw;
      rawStore.store = true;
      const std::string transport = overUnix ? "Unix socket" : "TCP";
      const std::string over = " over " + transport +
                               (overUnix ? " (default)" : " (corba.endpoint_unix: NO)") + " → ";
      const std::string pair = "raw pair over " + transport;
      const std::size_t store = runOf(rawStore, Sink::DevNull, TextKind::Sequence, size);
      const std::vector<Sink> sinks =
          overUnix ? std::vector<Sink>{Sink::File, Sink::Pipe, Sink::DevNull}
                   : std::vector<Sink>{Sink::Pipe, Sink::DevNull};
      for (const Sink sink : sinks) {
        configs.push_back(
            {"publisher" + over + sinkName(sink) + ", " + bytes,
             runOf(component, sink, TextKind::Sequence, size),
             {{pair + ", put stores, calls bounded " + bound, store},
              {pair + ", put writes to " + sinkName(sink) + ", calls bounded " + bound,
               runOf(raw, sink, TextKind::Sequence, size)}}});
      }
      // Neither sender bounds its calls: the bare publisher puts on the push endpoint itself,
      // so that the ratio compares the receivers alone. The bound's own cost is the last row.
      Route bare = component;
      bare.bareSender = true;
      Route rawStoreFree = rawStore;
      rawStoreFree.callLimitMs = 0;
      const std::size_t storeFree = runOf(rawStoreFree, Sink::DevNull, TextKind::Sequence, size);
      configs.push_back({"bare publisher" + over + sinkName(Sink::DevNull) + ", " + bytes,
                         runOf(bare, Sink::DevNull, TextKind::Sequence, size),
                         {{pair + ", put stores, calls unbounded", storeFree}}});
      configs.push_back({pair + ", put stores, calls bounded " + bound + ", " + bytes,
                         store,
                         {{pair + ", put stores, calls unbounded", storeFree}}});
    }
  }
  Route rtcSend;
  rtcSend.rtcSend = true;
  Route lean;
  lean.fromSpawn = true;
  Route leanBounded = lean;
  leanBounded.callLimitMs = 10000;
  const std::size_t leanBoundedRun = runOf(leanBounded, Sink::Pipe, TextKind::Counting, 0);
  configs.push_back({"seq N | rtc-send → TolvanComp → pipe",
                     runOf(rtcSend, Sink::Pipe, TextKind::Counting, 0),
                     {{"lean publisher with the same 10 s call bound", leanBoundedRun}}});
  configs.push_back({"lean publisher with rtc-send's 10 s call bound → pipe",
                     leanBoundedRun,
                     {{"lean publisher (its writes' own " + bound + " bound only)",
                       runOf(lean, Sink::Pipe, TextKind::Counting, 0)}}});

  std::vector<std::vector<double>> rates(runs.size());
  std::vector<std::vector<double>> writes(runs.size());
  std::vector<std::vector<double>> receiverCpu(runs.size());
  std::vector<std::vector<double>> senderCpu(runs.size());
  std::vector<std::vector<double>> loads(runs.size());
  // Interleaved: each repeat runs everything once, so that a slow spell of the machine touches
  // all figures alike.
  for (int r = 0; r < o.repeats; ++r) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const Outcome outcome =
          runOnce(lab, runs[k].route, runs[k].sink, runs[k].kind, runs[k].size, o.samples);
      rates[k].push_back(outcome.rate);
      writes[k].push_back(outcome.writesPerSample);
      receiverCpu[k].push_back(outcome.receiverCpuUs);
      senderCpu[k].push_back(outcome.senderCpuUs);
      loads[k].push_back(outcome.load);
    }
  }
  for (const Config& config : configs) {
    for (const Compared& baseline : config.baselines) {
      ReportRow row = spread(section, config.figure, "samples/s", rates[config.run]);
      row.baselineName = baseline.baselineName;
      row.baseline = medianOf(rates[baseline.run]);
      row.note = std::to_string(o.samples) + " samples, median of " + std::to_string(o.repeats) +
                 (runs[config.run].sink == Sink::DevNull
                      ? "; lines not read back (until the last put)"
                      : "; every line checked") +
                 "; " + loadRange(loads[config.run]);
      report.add(row);
    }
  }
  // What a printed line costs in system calls: the component's against a server writing each
  // line with one write.
  for (const Config& config : configs) {
    const Run& run = runs[config.run];
    if (!run.route.component || run.route.rtcSend || run.sink == Sink::DevNull) {
      continue;
    }
    const Compared& writing = config.baselines.back();
    ReportRow row = spread("write calls", config.figure, "writes/sample", writes[config.run]);
    row.baselineName = writing.baselineName;
    row.baseline = medianOf(writes[writing.run]);
    row.note = "the receiver's write calls (/proc/PID/io syscw) from the first put to the last "
               "line, per sample (the log's lines count too); " +
               loadRange(loads[config.run]);
    report.add(row);
  }
  // Where the time of a sample goes: each process's CPU per sample, against the raw pair that
  // only stores (the sender's up to its last put, the receiver's from the first put to the last
  // line).
  for (const Config& config : configs) {
    const Run& run = runs[config.run];
    if (!run.route.component || run.route.rtcSend) {
      continue;
    }
    const Compared& store = config.baselines.front();
    for (const bool receiver : {true, false}) {
      const auto& cpu = receiver ? receiverCpu : senderCpu;
      ReportRow row = spread("CPU per sample",
                             (receiver ? "receiver: " : "sender: ") + config.figure, "µs",
                             cpu[config.run]);
      row.baselineName = (receiver ? "receiver: " : "sender: ") + store.baselineName;
      row.baseline = medianOf(cpu[store.run]);
      row.note = "each process's CPU clock; " + loadRange(loads[config.run]);
      report.add(row);
    }
  }
}

void latency(Lab& lab, Report& report) {
  const Options& o = lab.options();
  struct Config {
    std::string name;
    Route route;
    double halfPeriodMicros;
  };
  Route at1k;
  at1k.pace = 1000;
  at1k.extra = {"-o", "exec_cxt.periodic.rate:1000"};
  Route at10k = at1k;
  at10k.extra = {"-o", "exec_cxt.periodic.rate:10000"};
  Route rawTcp;
  rawTcp.component = false;
  rawTcp.unixSocket = false;
  rawTcp.pace = 1000;
  Route rawUnix = rawTcp;
  rawUnix.unixSocket = true;
  const std::vector<Config> configs{{"raw-tcp", rawTcp, 0},
                                    {"raw-unix", rawUnix, 0},
                                    {"tolvan-1kHz", at1k, 500},
                                    {"tolvan-10kHz", at10k, 50}};
  std::vector<double> rawP50;
  for (const Config& config : configs) {
    Outcome outcome = runOnce(lab, config.route, Sink::Pipe, TextKind::Stamp, 0, o.latencySamples);
    std::vector<double> sorted = outcome.latencies;
    std::sort(sorted.begin(), sorted.end());
    const double p50 = percentile(sorted, 0.5);
    const double p99 = percentile(sorted, 0.99);
    const double p999 = percentile(sorted, 0.999);
    const double max = sorted.empty() ? 0 : sorted.back();
    if (!config.route.component) {
      rawP50.push_back(p50);
    }
    const std::string paced =
        std::to_string(o.latencySamples) + " samples at 1000/s, each at a random point of its slot";
    for (const auto& [what, value] :
         {std::pair<const char*, double>{"p50", p50}, {"p99", p99}, {"p99.9", p999}, {"max", max}}) {
      ReportRow row;
      row.section = "latency";
      row.figure = config.name + " " + what;
      row.unit = "µs";
      row.value = row.min = row.max = value;
      if (config.halfPeriodMicros > 0) {
        row.baselineName = "half a period";
        row.baseline = config.halfPeriodMicros;
        row.note = "raw round trip p50 (TCP, Unix): " + std::to_string(rawP50.at(0)).substr(0, 6) +
                   ", " + std::to_string(rawP50.at(1)).substr(0, 6) + " µs; " + paced;
      } else {
        row.note = paced;
      }
      report.add(row);
    }
    report.addLatencies(config.name, std::move(outcome.latencies));
  }
}

// Exec to the first answered call, each start a fresh process: TolvanComp (bound in the name
// server, then answering a call) against the bare server with CORBA::Any (its reference written,
// then answering), which is the floor, and the bare server.
void startup(Lab& lab, Report& report) {
  const Options& o = lab.options();
  struct Starts {
    std::string figure;
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
  };
  Starts tolvan{"TolvanComp", {}, {}};
  Starts any{"bare omniORB server with CORBA::Any", {}, {}};
  Starts bare{"bare omniORB server", {}, {}};
  const auto measure = [&](Starts& into, const std::vector<std::string>& argv,
                           const std::string& name, const std::string& iorFile) {
    const std::int64_t begin = monotonicNs();
    Process process(argv, ErrTarget{}, lab.env());
    const auto limit = std::chrono::steady_clock::now() + StartLimit;
    while (!lab.answers(name, iorFile)) {
      if (std::chrono::steady_clock::now() >= limit || process.waitFor(0ms)) {
        throw std::runtime_error(argv.front() + " never answered");
      }
      std::this_thread::sleep_for(100us);
    }
    into.wallMs.push_back(static_cast<double>(monotonicNs() - begin) / 1e6);
    into.cpuMs.push_back(cpuSeconds(process.pid()) * 1e3);
    process.stop(SIGTERM, 10s);
  };
  // Interleaved, so that the machine's load touches the three alike.
  for (std::size_t r = 0; r < o.startups; ++r) {
    const std::string name = lab.unique("start");
    measure(tolvan, lab.componentArgv(name), name, {});
    for (const auto& [into, server] :
         {std::pair<Starts*, const char*>{&any, "bench/helpers/helper_any_server"},
          {&bare, "bench/helpers/helper_raw_server"}}) {
      const std::string raw = lab.unique("start-raw");
      const std::string ior = lab.work(raw + ".ior").string();
      measure(*into, lab.rawServerArgv(server, ior, raw + ".sock"), {}, ior);
    }
  }
  const std::string runs = "median of " + std::to_string(o.startups) + " starts";
  for (const Starts* starts : {&tolvan, &any}) {
    for (const bool cpu : {false, true}) {
      for (const Starts* baseline : {&any, &bare}) {
        if (baseline == starts) {
          continue;
        }
        ReportRow row = spread("start-up",
                               starts->figure + (cpu ? ", CPU until then" : ", exec → first answered call"),
                               "ms", cpu ? starts->cpuMs : starts->wallMs);
        row.baselineName = baseline->figure;
        row.baseline = medianOf(cpu ? baseline->cpuMs : baseline->wallMs);
        row.note = runs +
                   (starts == &tolvan
                        ? "; TolvanComp: until its name is bound and the component answers "
                          "_non_existent"
                        : "; the server: until its reference is written and it answers "
                          "_non_existent") +
                   "; every one with TolvanComp's ORB options and a TCP and a Unix endpoint";
        report.add(row);
      }
    }
  }
}

// A publisher's run to its end.
void sendAll(Process&& sender) {
  expectWord(sender, "ready");
  sender.say("go\n");
  expectWord(sender, "start ");
  expectWord(sender, "end ");
  sender.waitFor(RunLimit);
}

// Memory of TolvanComp and of the floor, the bare server with CORBA::Any, each after serving
// calls: first with no other process of its program running, then beside a sibling. Private
// dirty pages are the process's own whatever else runs; all private pages count the program's
// text and data too when no sibling shares them.
// The component as a module in rtc-host (the whole runtime linked and exported, Tolvan.so loaded
// at start-up) against TolvanComp (only what its component uses, nothing exported), each
// started fresh: exec to the first answered call, and private memory after serving samples.
void moduleHost(Lab& lab, Report& report) {
  const Options& o = lab.options();
  const auto hostArgv = [&](const std::string& name) {
    std::vector<std::string> argv = lab.componentArgv(name);
    argv.front() = lab.program("host/rtc-host");
    argv.insert(argv.end(), {"-o", "manager.modules.load_path:" + lab.program("component"), "-o",
                             "manager.modules.preload:Tolvan.so", "-o",
                             "manager.components.precreate:Tolvan"});
    return argv;
  };
  std::vector<double> hostMs;
  std::vector<double> compMs;
  std::vector<double> hostCpuMs;
  std::vector<double> compCpuMs;
  const auto measure = [&](const std::vector<std::string>& argv, const std::string& name,
                           std::vector<double>& wall, std::vector<double>& cpu) {
    const std::int64_t begin = monotonicNs();
    Process process(argv, ErrTarget{}, lab.env());
    const auto limit = std::chrono::steady_clock::now() + StartLimit;
    while (!lab.answers(name)) {
      if (std::chrono::steady_clock::now() >= limit || process.waitFor(0ms)) {
        throw std::runtime_error(argv.front() + " never answered");
      }
      std::this_thread::sleep_for(100us);
    }
    wall.push_back(static_cast<double>(monotonicNs() - begin) / 1e6);
    cpu.push_back(cpuSeconds(process.pid()) * 1e3);
    process.stop(SIGTERM, 10s);
  };
  for (std::size_t r = 0; r < o.startups; ++r) {  // interleaved, so that load touches both alike
    const std::string comp = lab.unique("modcomp");
    measure(lab.componentArgv(comp), comp, compMs, compCpuMs);
    const std::string host = lab.unique("modhost");
    measure(hostArgv(host), host, hostMs, hostCpuMs);
  }
  const std::string runs = "median of " + std::to_string(o.startups) + " starts, interleaved";
  for (const bool cpu : {false, true}) {
    ReportRow row = spread("modules",
                           cpu ? "rtc-host with Tolvan.so, CPU until its component answers"
                               : "rtc-host with Tolvan.so, exec → its component answers",
                           "ms", cpu ? hostCpuMs : hostMs);
    row.baselineName = "TolvanComp";
    row.baseline = medianOf(cpu ? compCpuMs : compMs);
    row.note = runs + "; until the name is bound and the component answers _non_existent";
    report.add(row);
  }

  const std::size_t served = std::min<std::size_t>(o.memorySamples, 10000);
  const auto serve = [&](const std::string& name) {
    lab.activate(name);
    sendAll(Process({lab.program("bench/helpers/helper_publisher"), lab.nameServer(),
                     "bench.host_cxt/" + name + ".rtc", std::to_string(served), "16", "sequence",
                     "0", "0"},
                    ErrTarget{}, lab.env()));
  };
  const std::string comp = lab.unique("modmemcomp");
  const auto tolvan = lab.startComponent(comp, ErrTarget{}, {});
  serve(comp);
  std::this_thread::sleep_for(200ms);
  const MemoryUse tolvanUse = memoryUse(tolvan->pid());
  const std::string host = lab.unique("modmemhost");
  Process hostProcess(hostArgv(host), ErrTarget{}, lab.env());
  const auto limit = std::chrono::steady_clock::now() + StartLimit;
  while (!lab.answers(host)) {
    if (std::chrono::steady_clock::now() >= limit || hostProcess.waitFor(0ms)) {
      throw std::runtime_error("rtc-host never answered");
    }
    std::this_thread::sleep_for(1ms);
  }
  serve(host);
  std::this_thread::sleep_for(200ms);
  const MemoryUse hostUse = memoryUse(hostProcess.pid());
  for (const bool dirty : {true, false}) {
    ReportRow row = valueRow(
        "modules",
        std::string("rtc-host with Tolvan.so, ") + (dirty ? "private dirty" : "private") +
            ", after " + std::to_string(served) + " samples",
        "KiB", static_cast<double>(dirty ? hostUse.privateDirtyKiB : hostUse.privateKiB),
        "TolvanComp, the same", static_cast<double>(dirty ? tolvanUse.privateDirtyKiB
                                                          : tolvanUse.privateKiB));
    row.note = dirty ? "Private_Dirty of /proc/PID/smaps_rollup; the exported runtime's "
                       "relocated tables are written at load"
                     : "Private_Clean + Private_Dirty, each process the only one of its program";
    report.add(row);
  }
  hostProcess.stop(SIGTERM, 10s);
  // Stopped as users stop it, so that its name is unbound: a dead entry would be listed later.
  tolvan->stop(SIGTERM, 10s);
}

// One more display component: asked of a running process's manager (create_component, as the
// tools' create does) against a new TolvanComp started for it, each until its name is bound and
// it answers; the remote one is deleted again after each run.
void remoteCreate(Lab& lab, Report& report) {
  const Options& o = lab.options();
  const std::string master = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  // Its own component is Tolvan0, each created one bench.host_cxt/<its instance name>.rtc.
  Process host(lab.componentArgv("Tolvan0", {"-d", "-o", "corba.master_manager:" + master, "-o",
                                             "naming.formats:bench.host_cxt/%n.rtc"}),
               ErrTarget{}, lab.env());
  const auto waitAnswers = [&](const std::string& name, Process* process) {
    const auto limit = std::chrono::steady_clock::now() + StartLimit;
    while (!lab.answers(name)) {
      if (std::chrono::steady_clock::now() >= limit || (process != nullptr && process->waitFor(0ms))) {
        throw std::runtime_error(name + " never answered");
      }
      std::this_thread::sleep_for(100us);
    }
  };
  waitAnswers("Tolvan0", &host);
  CORBA::Object_var obj = lab.orb()->string_to_object(("corbaloc::" + master + "/manager").c_str());
  RTM::Manager_var manager = RTM::Manager::_narrow(obj);
  std::vector<double> remoteMs;
  std::vector<double> processMs;
  for (std::size_t r = 0; r < o.startups; ++r) {  // interleaved, so that load touches both alike
    const std::string made = lab.unique("remote");
    std::int64_t begin = monotonicNs();
    RTC::RTObject_var component =
        manager->create_component(("Tolvan?instance_name=" + made).c_str());
    if (CORBA::is_nil(component)) {
      throw std::runtime_error("the manager refused to create " + made);
    }
    waitAnswers(made, nullptr);
    remoteMs.push_back(static_cast<double>(monotonicNs() - begin) / 1e6);
    if (manager->delete_component(made.c_str()) != RTC::RTC_OK) {
      throw std::runtime_error("the manager did not delete " + made);
    }

    const std::string fresh = lab.unique("fresh");
    begin = monotonicNs();
    Process process(lab.componentArgv(fresh), ErrTarget{}, lab.env());
    waitAnswers(fresh, &process);
    processMs.push_back(static_cast<double>(monotonicNs() - begin) / 1e6);
    process.stop(SIGTERM, 10s);
  }
  ReportRow row = spread("manager", "create_component in a running process → bound, answering",
                         "ms", remoteMs);
  row.baselineName = "a new TolvanComp, exec → bound, answering";
  row.baseline = medianOf(processMs);
  row.note = "median of " + std::to_string(o.startups) +
             " each, interleaved; the created one deleted again after each run";
  report.add(row);
  manager = RTM::Manager::_nil();
  host.stop(SIGTERM, 10s);
}

void memoryAloneAndBeside(Lab& lab, Report& report) {
  const Options& o = lab.options();
  // A program written moments ago (a fresh build) has its pages dirty in the page cache, and
  // smaps counts them as private dirty: written back first, they count as what they are.
  for (const char* program : {"host/TolvanComp", "bench/helpers/helper_any_server"}) {
    const int fd = ::open(lab.program(program).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  const std::size_t served = std::min<std::size_t>(o.memorySamples, 10000);
  const std::string tolvanProgram = fs::canonical(lab.program("host/TolvanComp")).string();
  const std::string anyProgram =
      fs::canonical(lab.program("bench/helpers/helper_any_server")).string();
  const std::string name = lab.unique("alone");
  const auto tolvan = lab.startComponent(name, ErrTarget{}, {});
  lab.activate(name);
  std::string anyIor;
  const auto any =
      lab.startRawServer(ErrTarget{}, true, anyIor, "bench/helpers/helper_any_server");
  std::this_thread::sleep_for(200ms);
  const MemoryParts tolvanIdle = memoryParts(tolvan->pid(), tolvanProgram);
  const MemoryParts anyIdle = memoryParts(any->pid(), anyProgram);
  sendAll(Process({lab.program("bench/helpers/helper_publisher"), lab.nameServer(),
                   "bench.host_cxt/" + name + ".rtc", std::to_string(served), "16", "sequence",
                   "0", "0"},
                  ErrTarget{}, lab.env()));
  std::vector<std::string> client{lab.program("bench/helpers/helper_raw_client"), anyIor,
                                  std::to_string(served), "16", "sequence", "0"};
  client.insert(client.end(), lab.orbDefaults().begin(), lab.orbDefaults().end());
  sendAll(Process(client, ErrTarget{}, lab.env()));
  std::this_thread::sleep_for(200ms);
  const MemoryUse tolvanAlone = memoryUse(tolvan->pid());
  const MemoryUse anyAlone = memoryUse(any->pid());
  const MemoryParts tolvanParts = memoryParts(tolvan->pid(), tolvanProgram);
  const MemoryParts anyParts = memoryParts(any->pid(), anyProgram);

  const std::string sibling = lab.unique("sibling");
  const auto tolvanSibling = lab.startComponent(sibling, ErrTarget{}, {});
  std::string siblingIor;
  const auto anySibling =
      lab.startRawServer(ErrTarget{}, true, siblingIor, "bench/helpers/helper_any_server");
  std::this_thread::sleep_for(200ms);
  const MemoryUse tolvanBeside = memoryUse(tolvan->pid());
  const MemoryUse anyBeside = memoryUse(any->pid());

  const std::string after = "after " + std::to_string(served) + " samples";
  for (const auto& [what, t, a] :
       {std::tuple<std::string, const MemoryUse*, const MemoryUse*>{"alone", &tolvanAlone,
                                                                    &anyAlone},
        {"beside a sibling", &tolvanBeside, &anyBeside}}) {
    for (const bool dirty : {true, false}) {
      ReportRow row = valueRow(
          "memory",
          std::string("TolvanComp ") + (dirty ? "private dirty" : "private") + ", " + what + ", " +
              after,
          "KiB", static_cast<double>(dirty ? t->privateDirtyKiB : t->privateKiB),
          "bare omniORB server with CORBA::Any, " + what,
          static_cast<double>(dirty ? a->privateDirtyKiB : a->privateKiB));
      row.note = dirty ? "Private_Dirty of /proc/PID/smaps_rollup: what stays private whatever "
                         "else runs"
                   : what == std::string("alone")
                       ? "Private_Clean + Private_Dirty: with no sibling, the program's own "
                         "text and data count too"
                       : "Private_Clean + Private_Dirty: the sibling shares the program's text "
                         "and data";
      report.add(row);
    }
  }

  // The alone figures part by part, against the floor's same part.
  const auto kib = [](std::uint64_t bytes) { return std::to_string((bytes + 512) / 1024); };
  const auto sections = elfSectionSizes(tolvanProgram);
  const auto section = [&](const char* name) {
    const auto found = sections.find(name);
    return found == sections.end() ? std::uint64_t{0} : found->second;
  };
  const TextOrigins text =
      textOrigins(lab.program("host/TolvanComp.map"), [](const std::string& input) {
        if (input.find("librtm_idl.a(") != std::string::npos) {
          return std::string("the IDL's stubs and skeletons");
        }
        if (input.find("librtm.a(") != std::string::npos) {
          return std::string("the runtime");
        }
        if (input.find("component") != std::string::npos ||
            input.find("TolvanComp.dir") != std::string::npos) {
          return std::string("the component and main");
        }
        return std::string("C and C++ start-up");
      });
  const auto dirtyOf = [](const MemoryParts& parts, const std::string& kind) {
    const auto found = parts.kinds.find(kind);
    return found == parts.kinds.end() ? 0L : found->second.privateDirtyKiB;
  };
  for (const std::string& kind : memoryKinds()) {
    const auto found = tolvanParts.kinds.find(kind);
    const auto base = anyParts.kinds.find(kind);
    const MemoryUse use = found != tolvanParts.kinds.end() ? found->second : MemoryUse{};
    const MemoryUse floorUse = base != anyParts.kinds.end() ? base->second : MemoryUse{};
    ReportRow row = valueRow("memory alone, parts", kind, "KiB private",
                             static_cast<double>(use.privateKiB), "the floor's",
                             static_cast<double>(floorUse.privateKiB));
    row.note = "dirty " + std::to_string(use.privateDirtyKiB) + " against " +
               std::to_string(floorUse.privateDirtyKiB) + " KiB";
    if (kind == "program: text") {
      row.note += "; .text " + kib(section(".text")) + " KiB";
      if (text.read) {
        std::string from;
        for (const auto& [origin, bytes] : text.kept) {
          from += (from.empty() ? "" : ", ") + origin + " " + kib(bytes);
        }
        row.note += " (" + from + "); --gc-sections dropped " + kib(text.unreachable) +
                    " KiB that no root reaches (and " + kib(text.duplicates) +
                    " KiB of duplicate inline functions): what is left is reached from main or "
                    "from a static initialiser (the proxy factories keep the client stubs of "
                    "their interfaces; those of the interfaces the runtime never uses are left "
                    "out)";
      }
    } else if (kind == "program: read-only data") {
      row.note += "; .rodata " + kib(section(".rodata")) + ", unwind tables " +
                  kib(section(".eh_frame") + section(".eh_frame_hdr") +
                      section(".gcc_except_table")) +
                  ", relocations " + kib(section(".rela.dyn") + section(".relr.dyn")) +
                  " KiB (the relative ones packed, read once by the loader), symbols " +
                  kib(section(".dynsym") + section(".dynstr")) + " KiB";
    } else if (kind == "program: relocated data") {
      row.note += "; .data.rel.ro " + kib(section(".data.rel.ro")) +
                  " KiB: the virtual tables (most of them the construction tables the IDL's "
                  "skeletons' virtual bases need) and type information of the servant classes, "
                  "written by the loader; most entries point into the ORB's libraries, so they "
                  "would be written without position independence too";
    } else if (kind == "[heap]") {
      row.note += "; idle (before the samples) " + std::to_string(dirtyOf(tolvanIdle, kind)) +
                  " against " + std::to_string(dirtyOf(anyIdle, kind)) +
                  " KiB; beyond what both hold (libstdc++'s exception pool, the TypeCodes): the "
                  "runtime's objects and the configuration, the name server's connection (its "
                  "request and reply buffers, 8 KiB each, kept while it stays open for the "
                  "names' refresh), the TypeCodes of the data port IDL's types (the endpoint's "
                  "reference travels in an Any), the list of static destructors; and, with "
                  "the one arena, what its other threads allocated";
    } else if (kind == "thread stacks") {
      row.note += "; " + std::to_string(tolvanParts.threadStacks) + " threads besides the main one "
                  "against " + std::to_string(anyParts.threadStacks) +
                  " (both: the TCP and the Unix endpoint's listener, the ORB's scavenger, the "
                  "worker that served the samples; TolvanComp also the execution context's and "
                  "the input port's watch), about 8 KiB each: the page of the thread's own data "
                  "and the one its stack uses; a stack glibc keeps for reuse after its thread "
                  "ended counts too";
    } else if (kind == "allocator arenas") {
      row.note += "; " + std::to_string(tolvanParts.arenas) + " arenas beside the main heap "
                  "against " + std::to_string(anyParts.arenas) +
                  " (by default glibc gives each thread that allocates an arena of its own, where "
                  "the ORB's worker that served the samples keeps what it freed; a manager "
                  "process keeps all its threads on the main heap)";
    }
    report.add(row);
  }
  ReportRow rest = valueRow("memory alone, parts", "TolvanComp against the floor, private, alone",
                            "KiB",
                            static_cast<double>(tolvanAlone.privateKiB - anyAlone.privateKiB));
  rest.note = "dirty " + std::to_string(tolvanAlone.privateDirtyKiB - anyAlone.privateDirtyKiB) +
              " KiB of it; the parts above add up to both";
  report.add(rest);
  tolvanSibling->stop(SIGTERM, 10s);
  anySibling->stop(SIGTERM, 10s);
  tolvan->stop(SIGTERM, 10s);
  any->stop(SIGTERM, 10s);
}

// Idle CPU and memory: everything started at once, measured over the same seconds.
// exec_cxt.periodic.wake_on_arrival: put → line with and without it at 1 and 10 kHz, against
// the raw pair's put → line over the same Unix socket (its server writes inside put: the least a
// line can take), and what it costs an active component that nothing is sent to, against the
// same component without it. Every figure's runs are interleaved with the baseline's.
void wakeOnArrival(Lab& lab, Report& report) {
  const Options& o = lab.options();
  struct Config {
    std::string label;
    Route route;
    std::size_t baseline;  // the index of the raw pair's configuration at the same pace
  };
  const auto component = [](const char* rate, bool wake, const Route& paced) {
    Route route = paced;
    route.extra = {"-o", std::string("exec_cxt.periodic.rate:") + rate, "-o",
                   std::string("exec_cxt.periodic.wake_on_arrival:") + (wake ? "YES" : "NO")};
    return route;
  };
  // The publisher puts without an output port in between, as the raw client does.
  Route at1000;
  at1000.pace = 1000;
  at1000.bareSender = true;
  // 250 a second, each sample at least a millisecond after the one before.
  Route spaced;
  spaced.pace = 250;
  spaced.minGapUs = 1000;
  spaced.bareSender = true;
  // 1000 a second, each at one phase of its slot for the whole run, as a periodic component
  // at 1 kHz sends.
  Route steady = at1000;
  steady.steadyPace = true;
  Route raw = at1000;
  raw.component = false;
  Route rawSpaced = spaced;
  rawSpaced.component = false;
  Route rawSteady = steady;
  rawSteady.component = false;
  // At 1 kHz the senders' 1000/s is the rate itself: a sample that comes in the period its
  // predecessor's early run took waits for the next one. The 250/s row's samples come at least a
  // period apart, so none waits for the rate and the row shows the wake alone; the steady row's
  // come one a period at one phase, as the context follows them.
  const std::vector<Config> configs{
      {"raw pair", raw, 0},
      {"raw pair, senders at 250/s, 1 ms apart or more", rawSpaced, 1},
      {"1 kHz, periodic only", component("1000", false, at1000), 0},
      {"1 kHz, woken on arrival", component("1000", true, at1000), 0},
      {"10 kHz, periodic only", component("10000", false, at1000), 0},
      {"10 kHz, woken on arrival", component("10000", true, at1000), 0},
      {"1 kHz, woken on arrival, senders at 250/s, 1 ms apart or more",
       component("1000", true, spaced), 1},
      {"raw pair, senders at 1000/s at a steady phase", rawSteady, 7},
      {"1 kHz, woken on arrival, senders at 1000/s at a steady phase",
       component("1000", true, steady), 7}};
  const std::pair<const char*, double> percentiles[] = {
      {"p50", 0.5}, {"p99", 0.99}, {"p99.9", 0.999}};
  // The slower senders send for as long as the others, so a quarter of the samples.
  const auto samplesOf = [&](const Route& route) {
    return static_cast<std::size_t>(static_cast<double>(o.latencySamples) * route.pace / 1000);
  };
  // figures[config][percentile]: one value a run.
  std::vector<std::vector<std::vector<double>>> figures(
      configs.size(), std::vector<std::vector<double>>(std::size(percentiles)));
  std::vector<std::vector<double>> loads(configs.size());
  for (int r = 0; r < o.repeats; ++r) {
    for (std::size_t c = 0; c < configs.size(); ++c) {
      const Outcome run = runOnce(lab, configs[c].route, Sink::Pipe, TextKind::Stamp, 0,
                                  samplesOf(configs[c].route));
      std::vector<double> sorted = run.latencies;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t p = 0; p < std::size(percentiles); ++p) {
        figures[c][p].push_back(percentile(sorted, percentiles[p].second));
      }
      loads[c].push_back(run.load);
    }
  }
  for (std::size_t c = 0; c < configs.size(); ++c) {
    const Config& config = configs[c];
    for (std::size_t p = 0; p < std::size(percentiles); ++p) {
      ReportRow row = spread("wake on arrival",
                             "put → line " + config.label + " " + percentiles[p].first, "µs",
                             figures[c][p]);
      if (config.route.component) {
        row.baselineName = "p50 of the " + configs[config.baseline].label;
        row.baseline = medianOf(figures[config.baseline][0]);
      }
      row.note = std::to_string(samplesOf(config.route)) + " samples at " +
                 std::to_string(static_cast<int>(config.route.pace)) +
                 (config.route.steadyPace ? "/s, each at one steady phase of its slot"
                                          : "/s, each at a random point of its slot") +
                 ", median of " +
                 std::to_string(o.repeats) + " runs; " + loadRange(loads[c]);
      report.add(row);
    }
  }

  // Idle: both active at 1 kHz, nothing sent, measured over the same windows.
  std::vector<std::unique_ptr<Process>> idle;
  for (const char* wake : {"NO", "YES"}) {
    const std::string name = lab.unique("wake");
    idle.push_back(lab.startComponent(
        name, ErrTarget{},
        {"-o", "exec_cxt.periodic.rate:1000", "-o",
         std::string("exec_cxt.periodic.wake_on_arrival:") + wake}));
    lab.activate(name);
  }
  std::this_thread::sleep_for(1s);  // past the start-up work
  constexpr int windows = 10;
  const double window = o.idleSeconds / windows;
  std::vector<std::vector<double>> percent(idle.size());
  for (int w = 0; w < windows; ++w) {
    std::vector<double> before;
    for (const auto& process : idle) {
      before.push_back(cpuSeconds(process->pid()));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    for (std::size_t k = 0; k < idle.size(); ++k) {
      percent[k].push_back(100.0 * (cpuSeconds(idle[k]->pid()) - before[k]) / window);
    }
  }
  ReportRow row;
  row.section = "wake on arrival";
  row.figure = "idle CPU, active at 1 kHz, woken on arrival";
  row.unit = "% of a core";
  row.value = medianOf(percent[1]);
  row.min = *std::min_element(percent[1].begin(), percent[1].end());
  row.max = *std::max_element(percent[1].begin(), percent[1].end());
  row.baselineName = "the same, periodic only";
  row.baseline = medianOf(percent[0]);
  row.note = "median of " + std::to_string(windows) + " windows of " +
             std::to_string(window).substr(0, 4) + " s, the process's CPU clock";
  report.add(row);
  for (const auto& process : idle) {
    process->stop(SIGTERM, 10s);  // so that its name is unbound
  }
}

void idleAndMemory(Lab& lab, Report& report) {
  const Options& o = lab.options();
  struct Idle {
    std::string figure;
    std::unique_ptr<Process> process;
    std::string baselineName;
    std::size_t baseline;  // index of the baseline, or npos
    std::string component;
    std::vector<std::string> restartEachWindow;  // the baselines' command, run afresh each window
  };
  std::vector<Idle> idle;
  const auto npos = static_cast<std::size_t>(-1);
  std::string rawIor;
  idle.push_back(
      {"bare omniORB server", lab.startRawServer(ErrTarget{}, false, rawIor), "", npos, "", {}});
  for (const auto& [rate, label] :
       {std::pair<const char*, const char*>{"1000", "1 kHz"}, {"10000", "10 kHz"}}) {
    const std::vector<std::string> loop{lab.program("bench/helpers/helper_sleep_loop"), rate};
    idle.push_back({std::string("sleep loop ") + label,
                    std::make_unique<Process>(loop, ErrTarget{}, lab.env()), "", npos, "", loop});
  }
  const auto component = [&](const std::string& figure, const char* rate, bool active,
                             const std::string& baselineName, std::size_t baseline) {
    const std::string name = lab.unique("idle");
    idle.push_back({figure,
                    lab.startComponent(name, ErrTarget{},
                                       {"-o", std::string("exec_cxt.periodic.rate:") + rate}),
                    baselineName,
                    baseline,
                    name,
                    {}});
    if (active) {
      lab.activate(name);
    }
  };
  // Not a figure of its own: what CORBA::Any alone costs a process, for the memory parts.
  std::string anyIor;
  const auto anyServer =
      lab.startRawServer(ErrTarget{}, false, anyIor, "bench/helpers/helper_any_server");
  component("TolvanComp inactive", "1000", false, "bare omniORB server", 0);
  component("TolvanComp active, 1 kHz", "1000", true, "sleep loop 1 kHz", 1);
  component("TolvanComp active, 10 kHz", "10000", true, "sleep loop 10 kHz", 2);

  std::this_thread::sleep_for(1s);  // past the start-up work
  // Every process is measured over the same windows; a figure is the median window, and its
  // ratio to the baseline window by window tells more than the ratio of the two medians. At
  // 1 kHz what a wake costs depends on the core and on the phase against the other sleepers'
  // wakes (up to 2x between two identical loops), so each window has a sleep loop of its own.
  constexpr int windows = 10;
  const double window = o.idleSeconds / windows;
  std::vector<std::vector<double>> percent(idle.size());
  for (int w = 0; w < windows; ++w) {
    for (Idle& i : idle) {
      if (!i.restartEachWindow.empty() && w > 0) {
        i.process.reset();
        i.process = std::make_unique<Process>(i.restartEachWindow, ErrTarget{}, lab.env());
      }
    }
    std::this_thread::sleep_for(100ms);  // past a new loop's start
    std::vector<double> before;
    for (const Idle& i : idle) {
      before.push_back(cpuSeconds(i.process->pid()));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    for (std::size_t k = 0; k < idle.size(); ++k) {
      percent[k].push_back(100.0 * (cpuSeconds(idle[k].process->pid()) - before[k]) / window);
    }
  }
  for (std::size_t k = 0; k < idle.size(); ++k) {
    ReportRow row;
    row.section = "idle CPU";
    row.figure = idle[k].figure;
    row.unit = "% of a core";
    row.value = medianOf(percent[k]);
    row.min = *std::min_element(percent[k].begin(), percent[k].end());
    row.max = *std::max_element(percent[k].begin(), percent[k].end());
    row.note = "median of " + std::to_string(windows) + " windows of " +
               std::to_string(window).substr(0, 4) + " s, the process's CPU clock";
    if (idle[k].baseline != npos) {
      const std::vector<double>& baseline = percent[idle[k].baseline];
      row.baselineName = idle[idle[k].baseline].figure;
      row.baseline = medianOf(baseline);
      std::vector<double> paired;
      for (int w = 0; w < windows; ++w) {
        if (baseline[w] > 0) {
          paired.push_back(percent[k][w] / baseline[w]);
        }
      }
      if (!paired.empty()) {
        char text[96];
        std::snprintf(text, sizeof(text), "; window by window %.2f (%.2f–%.2f)", medianOf(paired),
                      *std::min_element(paired.begin(), paired.end()),
                      *std::max_element(paired.begin(), paired.end()));
        row.note += text;
      }
    }
    report.add(row);
  }

  // Memory: the inactive component against the bare server, idle, then after many samples.
  const pid_t tolvan = idle[3].process->pid();
  const pid_t bare = idle[0].process->pid();
  const auto memoryRows = [&](const std::string& when, const MemoryUse& t, const MemoryUse& b) {
    for (const auto& [what, value, base] :
         {std::tuple<const char*, long, long>{"RSS", t.rss, b.rss},
          {"private", t.privateKiB, b.privateKiB}}) {
      ReportRow row;
      row.section = "memory";
      row.figure = std::string("TolvanComp ") + what + ", " + when;
      row.unit = "KiB";
      row.value = row.min = row.max = static_cast<double>(value);
      row.baselineName = "bare omniORB server";
      row.baseline = static_cast<double>(base);
      row.note = "/proc/PID/smaps_rollup";
      report.add(row);
    }
  };
  const MemoryUse tolvanUse = memoryUse(tolvan);
  const MemoryUse bareUse = memoryUse(bare);
  const MemoryUse anyUse = memoryUse(anyServer->pid());
  memoryRows("idle", tolvanUse, bareUse);

  // The same bare server with CORBA::Any in it: the least any process pays that carries
  // name-value lists.
  ReportRow floor;
  floor.section = "memory";
  floor.figure = "bare omniORB server with CORBA::Any, private, idle";
  floor.unit = "KiB";
  floor.value = floor.min = floor.max = static_cast<double>(anyUse.privateKiB);
  floor.baselineName = "bare omniORB server";
  floor.baseline = static_cast<double>(bareUse.privateKiB);
  floor.note =
      "helper_any_server: the bare server with one string put into an Any, which loads "
      "libomniDynamic4";
  report.add(floor);

  // What each part costs: private and resident memory per mapping, TolvanComp against the
  // bare server (the parts a bare server does not have count against it in full).
  const auto parts = memoryByMapping(tolvan);
  const auto bareParts = memoryByMapping(bare);
  const auto anyParts = memoryByMapping(anyServer->pid());
  const std::string tolvanProgram = fs::canonical(lab.program("host/TolvanComp")).string();
  const std::string anyProgram =
      fs::canonical(lab.program("bench/helpers/helper_any_server")).string();
  const auto privateIn = [](const std::map<std::string, MemoryUse>& in,
                            const std::string& mapping) {
    const auto found = in.find(mapping);
    return found != in.end() ? found->second.privateKiB : 0L;
  };
  std::vector<std::pair<long, std::string>> aboveAny;  // private KiB above the Any server's
  for (const auto& [mapping, use] : parts) {
    const auto found = bareParts.find(mapping);
    const MemoryUse base = found != bareParts.end() ? found->second : MemoryUse{};
    // The server's program stands against TolvanComp's.
    const long anyBase = privateIn(anyParts, mapping == tolvanProgram ? anyProgram : mapping);
    if (use.privateKiB - anyBase >= 16) {
      aboveAny.emplace_back(use.privateKiB - anyBase, mappingName(mapping));
    }
    if (use.privateKiB - base.privateKiB < 16 && use.rss - base.rss < 64) {
      continue;  // the same in both, or too small to matter
    }
    ReportRow row = valueRow("memory parts", mappingName(mapping), "KiB private",
                             static_cast<double>(use.privateKiB), "bare omniORB server",
                             static_cast<double>(base.privateKiB));
    row.note = "RSS " + std::to_string(use.rss) + " KiB against " + std::to_string(base.rss) +
               " KiB; the server with CORBA::Any: " + std::to_string(anyBase) + " KiB private";
    report.add(row);
  }
  std::sort(aboveAny.rbegin(), aboveAny.rend());
  ReportRow remaining;
  remaining.section = "memory parts";
  remaining.figure = "remaining difference, private";
  remaining.unit = "KiB";
  remaining.value = remaining.min = remaining.max =
      static_cast<double>(tolvanUse.privateKiB - bareUse.privateKiB);
  remaining.note =
      "CORBA::Any +" + std::to_string(anyUse.privateKiB - bareUse.privateKiB) +
      " (the server with CORBA::Any against the bare one), the runtime and component +" +
      std::to_string(tolvanUse.privateKiB - anyUse.privateKiB) +
      " (TolvanComp against the server with CORBA::Any; mostly";
  for (const auto& [kib, what] : aboveAny) {
    remaining.note += " " + what + " +" + std::to_string(kib) + ",";
  }
  remaining.note +=
      " KiB). Any stays: every name-value list carries one, and loading libomniDynamic4 costs "
      "its tables, relocated in each process, and the TypeCodes it builds on the heap at "
      "start-up. Of the rest, the program's pages are the virtual tables of the servant classes "
      "it uses, relocated at load; the heap holds the configuration, the runtime's objects and "
      "the ORB's connection buffers; [anon] is mostly the stacks of the extra threads (the "
      "execution context's, the Unix-domain endpoint's listener and the ORB's scavenger of idle "
      "connections)";
  report.add(remaining);

  // The inactive component keeps what arrives unprinted: load the active 1 kHz one instead.
  const std::string loaded = idle[4].component;
  {
    const std::string path = "bench.host_cxt/" + loaded + ".rtc";
    sendAll(Process({lab.program("bench/helpers/helper_publisher"), lab.nameServer(), path,
                     std::to_string(o.memorySamples), "16", "sequence", "0", "0"},
                    ErrTarget{}, lab.env()));
    std::vector<std::string> client{lab.program("bench/helpers/helper_raw_client"), rawIor,
                                    std::to_string(o.memorySamples), "16", "sequence", "0"};
    client.insert(client.end(), lab.orbDefaults().begin(), lab.orbDefaults().end());
    sendAll(Process(client, ErrTarget{}, lab.env()));
  }
  memoryRows("after " + std::to_string(o.memorySamples) + " samples",
             memoryUse(idle[4].process->pid()), memoryUse(bare));
  for (Idle& i : idle) {
    i.process->stop(SIGTERM, 10s);
  }
  anyServer->stop(SIGTERM, 10s);
}

// N components on one name server: how long until all are bound, listed, and gone again.
void scale(Lab& lab, Report& report) {
  const std::size_t n = lab.options().scale;
  const std::string context = lab.host() + ".host_cxt";
  std::vector<std::unique_ptr<Process>> components;
  const std::int64_t first = monotonicNs();
  for (std::size_t i = 0; i < n; ++i) {
    components.push_back(std::make_unique<Process>(
        std::vector<std::string>{lab.program("host/TolvanComp"), "-o",
                                 "corba.nameservers:" + lab.nameServer(), "-o",
                                 "naming.formats:%h.host_cxt/%n-%p.rtc", "-o",
                                 "logger.file_name:" + lab.work("scale-%p.log").string()},
        ErrTarget{}, lab.env()));
  }
  const auto limit = std::chrono::steady_clock::now() + RunLimit;
  while (lab.countBindings(context) < n) {
    if (std::chrono::steady_clock::now() >= limit) {
      throw std::runtime_error("only " + std::to_string(lab.countBindings(context)) + " of " +
                               std::to_string(n) + " components were bound");
    }
    std::this_thread::sleep_for(20ms);
  }
  const double boundAll = static_cast<double>(monotonicNs() - first) / 1e9;

  std::vector<double> lists;
  for (int r = 0; r < 3; ++r) {
    const std::string out = lab.work("scale-list.txt").string();
    const std::int64_t start = monotonicNs();
    Process ctl({lab.program("tools/rtc-ctl"), "--nameserver", lab.nameServer(), "list"},
                ErrTarget{}, lab.env(), out);
    const std::optional<int> status = ctl.waitFor(RunLimit);
    lists.push_back(static_cast<double>(monotonicNs() - start) / 1e9);
    std::ifstream listing(out);
    std::size_t lines = 0;
    std::size_t inactive = 0;
    // Only this part's context: what other parts left in theirs is not its concern.
    const std::string own = "/" + context + "/";
    for (std::string line; std::getline(listing, line);) {
      if (line.find(own) == std::string::npos) {
        continue;
      }
      ++lines;
      inactive += line.find("Inactive") != std::string::npos ? 1 : 0;
    }
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || lines != n ||
        inactive != n) {
      throw std::runtime_error("rtc-ctl list showed " + std::to_string(inactive) + " of " +
                               std::to_string(n) + " components as Inactive");
    }
  }

  const std::int64_t stopping = monotonicNs();
  for (auto& c : components) {
    ::kill(c->pid(), SIGTERM);
  }
  for (auto& c : components) {
    c->waitFor(RunLimit);
  }
  while (lab.countBindings(context) > 0) {
    if (std::chrono::steady_clock::now() >= limit + RunLimit) {
      throw std::runtime_error("names were left bound after every component stopped");
    }
    std::this_thread::sleep_for(20ms);
  }
  const double stopAll = static_cast<double>(monotonicNs() - stopping) / 1e9;

  const std::string note = std::to_string(n) + " TolvanComp, naming.formats %h.host_cxt/%n-%p.rtc";
  report.add(
      {"scale", "all bound, from the first start", "s", boundAll, boundAll, boundAll, "", 0, note});
  ReportRow list = spread("scale", "rtc-ctl list", "s", lists);
  list.note = note + ", median of 3, every one listed Inactive";
  report.add(list);
  report.add({"scale", "all stopped and unbound, from SIGTERM to all", "s", stopAll, stopAll,
              stopAll, "", 0, note});
}

Options parseOptions(int argc, char** argv) {
  Options o;
  const fs::path self = fs::canonical("/proc/self/exe");
  o.programs = self.parent_path().parent_path();  // <build>/bench/bench_end_to_end
  bool outGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw std::runtime_error(arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--smoke") {
      o.smoke = true;
      o.samples = 2000;
      o.repeats = 1;
      o.scale = 20;
      o.latencySamples = 200;
      o.startups = 3;
      o.memorySamples = 10000;
      o.idleSeconds = 1;
    } else if (arg == "--out") {
      o.out = value();
      outGiven = true;
    } else if (arg == "--programs") {
      o.programs = value();
    } else if (arg == "--samples") {
      o.samples = std::stoul(value());
    } else if (arg == "--latency-samples") {
      o.latencySamples = std::stoul(value());
    } else if (arg == "--repeats") {
      o.repeats = std::stoi(value());
    } else if (arg == "--scale") {
      o.scale = std::stoul(value());
    } else if (arg == "--only") {
      o.only = value();
      if (o.only != "throughput" && o.only != "latency" && o.only != "startup" &&
          o.only != "modules" && o.only != "idle" && o.only != "scale" && o.only != "wake" &&
          o.only != "manager") {
        throw std::runtime_error(
            "--only takes throughput, latency, startup, modules, manager, idle, scale or wake, not " +
            o.only);
      }
    } else {
      throw std::runtime_error("unknown argument " + arg);
    }
  }
  if (!outGiven) {
    // A smoke run must not replace the figures of a real one.
    o.out = self.parent_path() / (o.smoke ? "results-smoke" : "results");
  }
  o.out = fs::absolute(o.out);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
    Report report;
    {
      Lab lab(options);
      const auto wanted = [&](const char* section) {
        return options.only.empty() || options.only == section;
      };
      if (wanted("throughput")) {
        std::cout << "throughput..." << std::endl;
        throughput(lab, report);
      }
      if (wanted("latency")) {
        std::cout << "latency..." << std::endl;
        latency(lab, report);
      }
      if (wanted("startup")) {
        std::cout << "start-up..." << std::endl;
        startup(lab, report);
      }
      if (wanted("modules")) {
        std::cout << "rtc-host with Tolvan.so..." << std::endl;
        moduleHost(lab, report);
      }
      if (wanted("manager")) {
        std::cout << "remote create_component..." << std::endl;
        remoteCreate(lab, report);
      }
      if (wanted("wake")) {
        std::cout << "wake on arrival..." << std::endl;
        wakeOnArrival(lab, report);
      }
      if (wanted("idle")) {
        std::cout << "memory alone and beside a sibling..." << std::endl;
        memoryAloneAndBeside(lab, report);
        std::cout << "idle CPU and memory..." << std::endl;
        idleAndMemory(lab, report);
      }
      if (wanted("scale")) {
        std::cout << "scale (" << options.scale << " components)..." << std::endl;
        scale(lab, report);
      }
    }
    const fs::path table = options.out / "end-to-end.md";
    const fs::path csv = options.out / "end-to-end.csv";
    const fs::path png = options.out / "latency.png";
    {
      std::ofstream md(table);
      report.writeMarkdown(md);
      std::ofstream out(csv);
      report.writeCsv(out);
    }
    report.writeMarkdown(std::cout);
    std::cout << "\ntable: " << table.string() << "\ncsv:   " << csv.string() << '\n';
    if (!report.latencies().empty()) {
      const std::string script = report.writePlotFiles(options.out.string(), png.string());
      const bool plotted =
          std::system(("command -v gnuplot >/dev/null 2>&1 && gnuplot '" + script + "'").c_str()) ==
          0;
      std::cout << "plot:  "
                << (plotted ? png.string() : "not drawn (no gnuplot); data and script in " + script)
                << '\n';
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_end_to_end: " << e.what() << '\n';
    return 1;
  }
}
