// SPDX-License-Identifier: Apache-2.0
// A command line that can be handed to RTC::Manager::init, owning its strings.
#pragma once

#include <string>
#include <vector>

namespace tolvan::test {

/// argc/argv for words; the pointers stay valid as long as the object lives.
class Argv {
public:
  explicit Argv(std::vector<std::string> words) : m_words(std::move(words)) {
    for (std::string& word : m_words) {
      m_pointers.push_back(word.data());
    }
    m_pointers.push_back(nullptr);
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  int argc() const { return static_cast<int>(m_words.size()); }
  char** argv() { return m_pointers.data(); }

private:
  std::vector<std::string> m_words;
  std::vector<char*> m_pointers;
};

}  // namespace tolvan::test
