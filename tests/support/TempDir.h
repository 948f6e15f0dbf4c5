// SPDX-License-Identifier: Apache-2.0
// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace tolvan::test {

/// A folder made by mkdtemp under $TMPDIR (or /tmp), removed recursively on destruction.
///
/// Set TOLVAN_KEEP_TEST_DIRS to keep it for a look after the test; its path is then printed.
class TempDir {
public:
  /// Makes `<tmp>/<prefix>-XXXXXX`; throws std::system_error if it cannot.
  explicit TempDir(const std::string& prefix = "tolvan") {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = (root / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    m_path = buffer.data();
  }

  ~TempDir() {
    if (std::getenv("TOLVAN_KEEP_TEST_DIRS") != nullptr) {
      std::cerr << "kept test folder " << m_path << '\n';
      return;
    }
    std::error_code ignored;  // a destructor must not throw; a leftover folder is harmless
    std::filesystem::remove_all(m_path, ignored);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder's absolute path.
  const std::filesystem::path& path() const { return m_path; }
  /// A path inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
  std::filesystem::path m_path;
};

}  // namespace tolvan::test
