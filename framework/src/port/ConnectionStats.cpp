// SPDX-License-Identifier: Apache-2.0
// What one input connection received, and the bounded summary of a port's connections.
#include <rtm/detail/ConnectionStats.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace RTC {
namespace detail {

namespace {

// Indexed like Snapshot::refused: name i labels count i in writeCounts(), so the order here must
// follow that of the refusal kinds. A kind added without a name would leave a null pointer to be
// printed.
constexpr const char* RefusalNames[RefusalKinds] = {"BUFFER_FULL", "BUFFER_TIMEOUT",
                                                    "malformed", "closed"};

std::string utcTime(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // Rounded down rather than towards zero, so that the milliseconds left over are not negative: a
  // time 250 ms before the epoch becomes second -1 plus 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count() % 1000);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                millis);
  return text;
}

std::string seconds(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(d).count());
  return text;
}

// "accepted A, read R, refused F (BUFFER_FULL n, ...)"
void writeCounts(std::ostream& out, const ConnectionStats::Snapshot& s) {
  out << "accepted " << s.accepted << ", read " << s.read << ", refused " << s.refusedTotal();
  // The first kind with a count opens the bracket and later ones follow a comma, so counts of 2,
  // 0, 1, 0 give "refused 3 (BUFFER_FULL 2, malformed 1)". With no refusals nothing is opened,
  // which is why the closing bracket below has its own test.
  const char* lead = " (";
  for (std::size_t i = 0; i < RefusalKinds; ++i) {
    if (s.refused[i] != 0) {
      out << lead << RefusalNames[i] << ' ' << s.refused[i];
      lead = ", ";
    }
  }
  if (s.refusedTotal() != 0) {
    out << ')';
  }
}

}  // namespace

ConnectionStats::ConnectionStats()
    : m_origin(Clock::now()), m_wallOrigin(std::chrono::system_clock::now()) {}

// Takes no lock: each counter is loaded on its own, so a snapshot taken while samples arrive may
// mix moments, and read may come out slightly ahead of accepted.
ConnectionStats::Snapshot ConnectionStats::snapshot() const {
  Snapshot s;
  s.accepted = m_accepted.load(std::memory_order_relaxed);
  s.read = m_read.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < RefusalKinds; ++i) {
    s.refused[i] = m_refused[i].load(std::memory_order_relaxed);
  }
  const std::int64_t first = m_first.load(std::memory_order_relaxed);
  const std::int64_t last = m_last.load(std::memory_order_relaxed);
  // Stored times are nanoseconds plus one, which leaves zero free to mean that no sample has come.
  // A stored 1 is m_wallOrigin itself; 1500001 is 1.5 ms after it.
  const auto wall = [this](std::int64_t at) {
    return m_wallOrigin + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::nanoseconds(at - 1));
  };
  if (first != 0) {
    s.first = wall(first);
    // first and last are loaded separately, so last may still be behind: with first 500 and last
    // 0, both become 500. Without the max the span in summary() could be negative.
    s.last = wall(std::max(first, last));
  }
  s.largestGap = std::chrono::nanoseconds(m_largestGap.load(std::memory_order_relaxed));
  return s;
}

std::uint64_t ConnectionStats::Snapshot::refusedTotal() const {
  std::uint64_t total = 0;
  for (const std::uint64_t n : refused) {
    total += n;
  }
  return total;
}

// Adds the counts only. first, last and largestGap keep what they held, so a sum such as m_folded
// or the total must be printed with writeCounts(), which uses none of them.
void ConnectionStats::Snapshot::add(const Snapshot& other) {
  accepted += other.accepted;
  read += other.read;
  for (std::size_t i = 0; i < RefusalKinds; ++i) {
    refused[i] += other.refused[i];
  }
}

std::shared_ptr<ConnectionStats> ConnectionStatsTable::open(const std::string& id) {
  auto stats = std::make_shared<ConnectionStats>();
  std::lock_guard<std::mutex> lock(m_mutex);
  // The id is not checked against earlier entries: a connection opened again under an old id gets
  // a new entry and starts counting from zero beside the gone one.
  m_entries.push_back(Entry{id, stats, true});
  return stats;
}

void ConnectionStatsTable::close(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Entry& entry : m_entries) {
    // Gone entries are skipped because one may carry the same id from an earlier connection; only
    // the first live match is marked.
    if (entry.live && entry.id == id) {
      entry.live = false;
      break;
    }
  }
  foldExcessGone();
}

// For a connection that never came about, as when publishing its endpoint fails after open().
// Unlike close(), it folds nothing, so the connection leaves no trace in the summary or its
// totals.
void ConnectionStatsTable::discard(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& e) { return e.live && e.id == id; });
  if (it != m_entries.end()) {
    m_entries.erase(it);
  }
}

// Called with m_mutex held, and must not lock it again. Removes at most one entry, which is enough
// because each close() marks at most one as gone.
void ConnectionStatsTable::foldExcessGone() {
  const auto gone = static_cast<std::size_t>(
      std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.live; }));
  if (gone <= MaxKeptGone) {
    return;
  }
  // One past the bound at a time: fold the gone connection with the fewest samples.
  auto fewest = m_entries.end();
  std::uint64_t fewestAccepted = 0;
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->live) {
      continue;
    }
    const std::uint64_t accepted = it->stats->snapshot().accepted;
    // The end iterator stands for no candidate yet. The comparison is strict, so a tie goes to the
    // earliest entry: of gone connections with 40, 7 and 7 samples, the first 7 is folded.
    if (fewest == m_entries.end() || accepted < fewestAccepted) {
      fewest = it;
      fewestAccepted = accepted;
    }
  }
  // The counts must be added before the erase, which invalidates the iterator and may release the
  // last reference to the stats.
  m_folded.add(fewest->stats->snapshot());
  ++m_foldedCount;
  m_entries.erase(fewest);
}

std::vector<std::string> ConnectionStatsTable::summary(const std::string& portName) const {
  struct Row {
    // Points into m_entries, so a row is good only while m_mutex is held; summary() keeps the lock
    // until it returns.
    const std::string* id;
    ConnectionStats::Snapshot counts;
  };
  std::vector<Row> rows;
  ConnectionStats::Snapshot rest;
  std::size_t restCount = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  // A port that never had a connection gets no lines at all, rather than a total of zero
  // connections.
  if (m_entries.empty() && m_foldedCount == 0) {
    return {};
  }
  rows.reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    rows.push_back(Row{&entry.id, entry.stats->snapshot()});
  }
  // Sorts the copied snapshots, so counters that still move cannot upset the order. Connections
  // with equal counts stay in the order they were opened.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.counts.accepted > b.counts.accepted;
  });
  // Summed from the same snapshots the lines are printed from, so the rows shown and the "more
  // connections" line add up to the total.
  ConnectionStats::Snapshot total = m_folded;
  for (const Row& row : rows) {
    total.add(row.counts);
  }
  if (rows.size() > MaxShown) {
    for (auto it = rows.begin() + MaxShown; it != rows.end(); ++it) {
      rest.add(it->counts);
    }
    // Computed before the resize, which cuts rows down. Three rows past MaxShown and two folded
    // connections are reported together as "5 more connections".
    restCount = rows.size() - MaxShown;
    rows.resize(MaxShown);
  }
  rest.add(m_folded);
  restCount += m_foldedCount;

  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::ostringstream line;
    const ConnectionStats::Snapshot& s = row.counts;
    line << portName << ": connection " << *row.id << ": ";
    writeCounts(line, s);
    if (s.accepted > 0) {
      line << ", first " << utcTime(s.first) << ", last " << utcTime(s.last);
      const std::chrono::duration<double> span = s.last - s.first;
      // A rate needs two samples and some time between them; the test also prevents a division by
      // zero. N samples span N - 1 intervals, so 11 samples over 2 s are 10 / 2 = 5.0 samples/s.
      if (s.accepted > 1 && span.count() > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(s.accepted - 1) / span.count());
        line << ", " << rate << " samples/s, largest gap " << seconds(s.largestGap);
      }
    }
    lines.push_back(line.str());
  }
  if (restCount > 0) {
    std::ostringstream line;
    line << portName << ": " << restCount << " more connection" << (restCount == 1 ? "" : "s")
         << ": ";
    writeCounts(line, rest);
    lines.push_back(line.str());
  }
  std::ostringstream line;
  // Folded connections have left m_entries and are added back, so this number does not shrink when
  // entries are folded.
  const std::size_t connections = m_entries.size() + m_foldedCount;
  line << portName << ": " << connections << " connection" << (connections == 1 ? "" : "s")
       << " in all: ";
  writeCounts(line, total);
  lines.push_back(line.str());
  return lines;
}

}  // namespace detail
}  // namespace RTC
