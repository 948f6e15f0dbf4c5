// SPDX-License-Identifier: Apache-2.0
// Sends this process's standard error to a file for a while, to compare what was written.
#pragma once

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tolvan::test {

/// While alive, file descriptor 2 (and so std::cerr) writes to a temporary file; text() reads
/// what arrived so far. The old standard error comes back on destruction.
class StderrCapture {
public:
  StderrCapture() {
    std::cerr.flush();
    m_file = std::tmpfile();
    if (m_file == nullptr) {
      throw std::runtime_error("cannot create a file for standard error");
    }
    m_saved = ::dup(2);
    ::dup2(::fileno(m_file), 2);
  }
  ~StderrCapture() {
    std::cerr.flush();
    ::dup2(m_saved, 2);
    ::close(m_saved);
    std::fclose(m_file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  /// Everything written to standard error since the capture began.
  std::string text() const {
    std::cerr.flush();
    std::string out;
    char buffer[4096];
    std::rewind(m_file);
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) {
      out.append(buffer, n);
    }
    std::fseek(m_file, 0, SEEK_END);
    return out;
  }

private:
  std::FILE* m_file = nullptr;
  int m_saved = -1;
};

}  // namespace tolvan::test
