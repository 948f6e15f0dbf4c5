// SPDX-License-Identifier: Apache-2.0
// A process's memory by what holds it: the program's mappings by what the loader made of them,
// the anonymous ones by whose they are (thread stacks, allocator arenas), from /proc/PID/smaps.
#pragma once

#include "BenchProcess.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tolvan::bench {

/// The kinds memoryParts sorts mappings into, in the order a report lists them.
inline const std::vector<std::string>& memoryKinds() {
  static const std::vector<std::string> kinds{
      "program: text",
      "program: read-only data",
      "program: relocated data",
      "program: data and bss",
      "libraries: text and read-only data",
      "libraries: relocated data, data and bss",
      "[heap]",
      "thread stacks",
      "allocator arenas",
      "[stack]",
      "other anonymous"};
  return kinds;
}

struct MemoryParts {
  std::map<std::string, MemoryUse> kinds;  ///< by memoryKinds()
  int threadStacks = 0;                    ///< threads other than the main one
  int arenas = 0;                          ///< the allocator's arenas beside the main heap
};

/// The memory of pid by kind; program is the canonical path of its executable.
inline MemoryParts memoryParts(pid_t pid, const std::string& program) {
  struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string perms;
    std::string path;
    MemoryUse use;
  };
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!first.empty() && first.back() != ':') {
      Mapping m;
      const std::size_t dash = first.find('-');
      m.start = std::stoull(first.substr(0, dash), nullptr, 16);
      m.end = std::stoull(first.substr(dash + 1), nullptr, 16);
      std::string offset, dev, inode;
      words >> m.perms >> offset >> dev >> inode;
      std::getline(words >> std::ws, m.path);
      mappings.push_back(m);
      continue;
    }
    if (mappings.empty()) {
      continue;
    }
    long value = 0;
    words >> value;
    MemoryUse& use = mappings.back().use;
    if (first == "Rss:") {
      use.rss += value;
    } else if (first == "Private_Clean:" || first == "Private_Dirty:") {
      use.privateKiB += value;
      use.privateDirtyKiB += first == "Private_Dirty:" ? value : 0;
    }
  }

  // glibc puts each arena but the main one at an address aligned to its 64 MiB reservation, and
  // each thread's stack right above a guard page that nothing may touch.
  constexpr std::uintptr_t ArenaAlignment = std::uintptr_t{64} << 20;
  MemoryParts parts;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const Mapping& m = mappings[i];
    const bool writable = m.perms[1] == 'w';
    std::string kind;
    if (m.path == program) {
      // Text is executable; the relocated data is the read-only part just below the writable
      // data, which the loader wrote before it made the pages read-only.
      const bool relocated = !writable && i + 1 < mappings.size() &&
                             mappings[i + 1].path == program && mappings[i + 1].perms[1] == 'w';
      kind = m.perms[2] == 'x' ? "program: text"
             : relocated       ? "program: relocated data"
             : writable        ? "program: data and bss"
                               : "program: read-only data";
    } else if (!m.path.empty() && m.path.front() == '/') {
      const bool relocated = !writable && i + 1 < mappings.size() &&
                             mappings[i + 1].path == m.path && mappings[i + 1].perms[1] == 'w';
      kind = writable || relocated ? "libraries: relocated data, data and bss"
                                   : "libraries: text and read-only data";
    } else if (m.path == "[heap]" || m.path == "[stack]") {
      kind = m.path;
    } else if (m.path.empty() && writable) {
      const bool guarded = i > 0 && mappings[i - 1].path.empty() &&
                           mappings[i - 1].perms.compare(0, 3, "---") == 0 &&
                           mappings[i - 1].end == m.start &&
                           mappings[i - 1].end - mappings[i - 1].start <= 64 * 1024;
      if (m.start % ArenaAlignment == 0) {
        kind = "allocator arenas";
        ++parts.arenas;
      } else if (guarded) {
        kind = "thread stacks";
        ++parts.threadStacks;
      } else if (i > 0 && !mappings[i - 1].path.empty() && mappings[i - 1].path.front() == '/' &&
                 mappings[i - 1].perms[1] == 'w' && mappings[i - 1].end == m.start) {
        // The bss beyond the last page of a file's data.
        kind = mappings[i - 1].path == program ? "program: data and bss"
                                               : "libraries: relocated data, data and bss";
      } else {
        kind = "other anonymous";
      }
    } else {
      continue;  // reservations and guards hold nothing; [vdso] and the like are shared
    }
    MemoryUse& sum = parts.kinds[kind];
    sum.rss += m.use.rss;
    sum.privateKiB += m.use.privateKiB;
    sum.privateDirtyKiB += m.use.privateDirtyKiB;
  }
  return parts;
}

}  // namespace tolvan::bench
