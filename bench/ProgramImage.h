// SPDX-License-Identifier: Apache-2.0
// What a program file holds: its ELF sections' sizes, and from the linker's map of it where its
// text comes from and how much the linker dropped as unused.
#pragma once

#include <elf.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::bench {

/// Bytes of each allocated section of a 64-bit ELF file, by name; empty if it is none.
inline std::map<std::string, std::uint64_t> elfSectionSizes(const std::string& file) {
  std::map<std::string, std::uint64_t> sizes;
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::string(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return sizes;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (sections.empty() ||
      !in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))) ||
      header.e_shstrndx >= sections.size()) {
    return sizes;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  std::string table(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  in.read(table.data(), static_cast<std::streamsize>(table.size()));
  for (const Elf64_Shdr& section : sections) {
    if ((section.sh_flags & SHF_ALLOC) != 0 && section.sh_name < table.size()) {
      sizes[table.c_str() + section.sh_name] += section.sh_size;
    }
  }
  return sizes;
}

/// The text of a program by where it came from, read from the GNU linker's map of it (-Map).
struct TextOrigins {
  std::map<std::string, std::uint64_t> kept;  ///< origin → bytes of text kept
  std::uint64_t unreachable = 0;  ///< text --gc-sections removed: no root reaches it
  std::uint64_t duplicates = 0;   ///< copies of inline functions another object also holds
  bool read = false;              ///< whether the map was there
};

/// Reads map; origin(input) names the group an input file ("lib.a(member.o)") belongs to.
template <class Origin>
TextOrigins textOrigins(const std::string& map, Origin origin) {
  TextOrigins text;
  std::ifstream in(map);
  bool discarded = false;
  bool memoryMap = false;
  std::string pending;  // an input section whose address and size come on the next line
  std::set<std::string> keptNames;
  std::vector<std::pair<std::string, std::uint64_t>> discardedText;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Discarded input sections", 0) == 0) {
      discarded = true;
      text.read = true;
      continue;
    }
    if (line.rfind("Linker script and memory map", 0) == 0 || line.rfind("Memory map", 0) == 0) {
      discarded = false;
      memoryMap = true;
      continue;
    }
    if (!discarded && !memoryMap) {
      continue;
    }
    std::istringstream words(line);
    std::string section, address, size, input;
    if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
      words >> section;
      if (!(words >> address)) {
        pending = section;  // the name was too long: the rest is on the next line
        continue;
      }
    } else if (!pending.empty() && line.size() > 1 && line[0] == ' ' && line[1] == ' ') {
      section = pending;
      words >> address;
    } else {
      pending.clear();
      continue;
    }
    pending.clear();
    if (!(words >> size >> input) || address.rfind("0x", 0) != 0 || size.rfind("0x", 0) != 0 ||
        (section != ".text" && section.rfind(".text.", 0) != 0)) {
      continue;
    }
    const std::uint64_t bytes = std::stoull(size, nullptr, 16);
    if (discarded) {
      discardedText.emplace_back(section, bytes);
    } else {
      keptNames.insert(section);
      text.kept[origin(input)] += bytes;
    }
  }
  // With a section per function, a dropped section whose name was kept from another object is
  // a duplicate of an inline function; any other was unreachable.
  for (const auto& [name, bytes] : discardedText) {
    (keptNames.count(name) != 0 ? text.duplicates : text.unreachable) += bytes;
  }
  return text;
}

}  // namespace tolvan::bench
