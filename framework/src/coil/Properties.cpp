// SPDX-License-Identifier: Apache-2.0
// coil::Properties: the configuration tree, its rtc.conf reader and writer.
#include "coil/Properties.h"

#include "coil/stringutil.h"

#include <istream>
#include <ostream>
#include <utility>

namespace coil {
namespace {
const std::string& emptyString() {
  static const std::string empty;
  return empty;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n' || c == '\v';
}

std::vector<std::string> keySegments(const std::string& key) {
  return split(key, ".", true);
}

void stripCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}

std::string withoutLeadingBlanks(const std::string& line) {
  std::string::size_type i = 0;
  while (i < line.size() && isBlank(line[i]))
    ++i;
  return line.substr(i);
}

// An odd run of trailing backslashes continues the line; an even run is escaped backslashes.
bool continues(const std::string& line) {
  std::string::size_type count = 0;
  for (auto it = line.rbegin(); it != line.rend() && *it == '\\'; ++it)
    ++count;
  return count % 2 == 1;
}

// True when the character at pos is preceded by an odd run of backslashes starting at begin.
bool escapedAt(const std::string& text, std::string::size_type begin, std::string::size_type pos) {
  std::string::size_type count = 0;
  while (pos > begin && text[pos - 1] == '\\') {
    ++count;
    --pos;
  }
  return count % 2 == 1;
}

// Trims unescaped blanks at both ends, then resolves escapes: an escaped blank is content.
std::string unescapeTrimmed(const std::string& raw) {
  std::string::size_type begin = 0;
  std::string::size_type end = raw.size();
  while (begin < end && isBlank(raw[begin]))
    ++begin;
  while (end > begin && isBlank(raw[end - 1]) && !escapedAt(raw, begin, end - 1))
    --end;

  std::string out;
  out.reserve(end - begin);
  for (auto i = begin; i < end; ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < end) {
      c = raw[++i];
      switch (c) {
        case 't': c = '\t'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 'f': c = '\f'; break;
        default: break;
      }
    } else if (c == '\\')
      continue;  // a lone backslash at the very end escapes nothing
    out.push_back(c);
  }
  return out;
}

// Splits one logical line at the first unescaped ':' or '='; failing both, at the first
// unescaped blank. Returns npos when the line is a bare key.
std::string::size_type separatorOf(const std::string& line) {
  std::string::size_type firstBlank = std::string::npos;
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == ':' || c == '=')
      return i;
    if (firstBlank == std::string::npos && isBlank(c))
      firstBlank = i;
  }
  return firstBlank;
}

void appendEscaped(std::string& out, char c) {
  switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\f': out += "\\f"; break;
    default: out.push_back(c); break;
  }
}

std::string escapeKey(const std::string& key) {
  std::string out;
  for (std::string::size_type i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // A leading '#' or '!' would make the stored line a comment.
    if (c == ':' || c == '=' || c == ' ' || ((c == '#' || c == '!') && i == 0))
      out.push_back('\\');
    appendEscaped(out, c);
  }
  return out;
}

std::string escapeValue(const std::string& value) {
  std::string out;
  for (std::string::size_type i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Blanks at either end would be trimmed away on reading.
    if (c == ' ' && (i == 0 || i + 1 == value.size()))
      out.push_back('\\');
    appendEscaped(out, c);
  }
  return out;
}
}  // namespace

Properties::Properties(const std::string& key, const std::string& value)
    : m_name(key), m_value(value) {}

Properties::Properties(const std::map<std::string, std::string>& defaults) {
  for (const auto& [key, value] : defaults)
    setDefault(key, value);
}

Properties::Properties(const char* const defaults[], long num) {
  setDefaults(defaults, num);
}

Properties::Properties(const Properties& other)
    : m_name(other.m_name), m_value(other.m_value), m_default(other.m_default) {
  m_leaf.reserve(other.m_leaf.size());
  for (const auto& child : other.m_leaf)
    m_leaf.push_back(std::make_unique<Properties>(*child));
}

Properties::Properties(Properties&& other) noexcept = default;

Properties& Properties::operator=(const Properties& other) {
  if (this != &other) {
    Properties copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Properties& Properties::operator=(Properties&& other) noexcept = default;

Properties::~Properties() = default;

const std::string& Properties::getName() const {
  return m_name;
}

const std::string& Properties::getValue() const {
  return m_value;
}

const std::string& Properties::getDefaultValue() const {
  return m_default;
}

const std::string& Properties::getProperty(const std::string& key) const {
  return getProperty(key, emptyString());
}

const std::string& Properties::getProperty(const std::string& key, const std::string& def) const {
  const Properties* node = findNode(key);
  if (node == nullptr)
    return def;
  if (!node->m_value.empty())
    return node->m_value;
  if (!node->m_default.empty())
    return node->m_default;
  return def;
}

const std::string& Properties::getDefault(const std::string& key) const {
  const Properties* node = findNode(key);
  return node != nullptr ? node->m_default : emptyString();
}

std::string Properties::setProperty(const std::string& key, const std::string& value) {
  Properties& node = getNode(key);
  return std::exchange(node.m_value, value);
}

std::string Properties::setDefault(const std::string& key, const std::string& value) {
  Properties& node = getNode(key);
  return std::exchange(node.m_default, value);
}

void Properties::setDefaults(const char* const defaults[], long num) {
  if (defaults == nullptr)
    return;
  // num bounds the strings read, never the pairs: a pair is taken only when both fit. The
  // key is checked before its value is touched: the terminator may be the table's last entry.
  for (long i = 0; i + 1 < num; i += 2) {
    if (defaults[i] == nullptr)
      break;
    const std::string key = trim(defaults[i]);
    if (key.empty() || defaults[i + 1] == nullptr)
      break;
    setDefault(key, trim(defaults[i + 1]));
  }
}

std::string& Properties::operator[](const std::string& key) {
  return getNode(key).m_value;
}

const std::string& Properties::operator[](const std::string& key) const {
  return getProperty(key);
}

Properties* Properties::findChild(const std::string& name) const {
  for (const auto& child : m_leaf) {
    if (child->m_name == name)
      return child.get();
  }
  return nullptr;
}

const Properties* Properties::findNode(const std::string& key) const {
  const Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    node = node->findChild(segment);
    if (node == nullptr)
      return nullptr;
  }
  return node;
}

Properties* Properties::findNode(const std::string& key) {
  return const_cast<Properties*>(static_cast<const Properties*>(this)->findNode(key));
}

Properties& Properties::getNode(const std::string& key) {
  Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    Properties* child = node->findChild(segment);
    if (child == nullptr) {
      node->m_leaf.push_back(std::make_unique<Properties>(segment));
      child = node->m_leaf.back().get();
    }
    node = child;
  }
  return *node;
}

bool Properties::createNode(const std::string& key) {
  if (findNode(key) != nullptr)
    return false;
  getNode(key);
  return true;
}

std::unique_ptr<Properties> Properties::removeNode(const std::string& leafName) {
  for (auto it = m_leaf.begin(); it != m_leaf.end(); ++it) {
    if ((*it)->m_name == leafName) {
      std::unique_ptr<Properties> removed = std::move(*it);
      m_leaf.erase(it);
      return removed;
    }
  }
  return nullptr;
}

bool Properties::hasKey(const std::string& key) const {
  return findNode(key) != nullptr;
}

void Properties::collectNames(const std::string& prefix, std::vector<std::string>& names) const {
  for (const auto& child : m_leaf) {
    const std::string name = prefix.empty() ? child->m_name : prefix + "." + child->m_name;
    if (!child->m_value.empty() || !child->m_default.empty())
      names.push_back(name);
    child->collectNames(name, names);
  }
}

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  collectNames("", names);
  return names;
}

int Properties::size() const {
  return static_cast<int>(propertyNames().size());
}

const std::vector<std::unique_ptr<Properties>>& Properties::getLeaf() const {
  return m_leaf;
}

// Rules: '#' or '!' as first non-blank character starts a comment line; an odd run of
// trailing backslashes joins the next physical line (its leading blanks dropped); the key
// ends at the first unescaped ':' or '=', failing that at the first blank; key and value are
// trimmed of unescaped blanks; backslash escapes \t \n \r \f and \<any> (that character).
// A '#' after a value is part of the value.
void Properties::load(std::istream& in) {
  std::string physical;
  while (std::getline(in, physical)) {
    stripCarriageReturn(physical);
    std::string logical = withoutLeadingBlanks(physical);
    if (logical.empty() || logical[0] == '#' || logical[0] == '!')
      continue;
    while (continues(logical)) {
      logical.pop_back();
      std::string next;
      if (!std::getline(in, next))
        break;
      stripCarriageReturn(next);
      logical += withoutLeadingBlanks(next);
    }

    const auto separator = separatorOf(logical);
    const std::string key = unescapeTrimmed(logical.substr(0, separator));
    const std::string value = separator == std::string::npos
                                  ? std::string()
                                  : unescapeTrimmed(logical.substr(separator + 1));
    if (!keySegments(key).empty())
      setProperty(key, value);
  }
}

void Properties::store(std::ostream& out) const {
  for (const auto& name : propertyNames())
    out << escapeKey(name) << ": " << escapeValue(getProperty(name)) << '\n';
}

void Properties::mergeFrom(const Properties& other) {
  for (const auto& theirs : other.m_leaf) {
    Properties* mine = findChild(theirs->m_name);
    if (mine == nullptr) {
      m_leaf.push_back(std::make_unique<Properties>(theirs->m_name));
      mine = m_leaf.back().get();
    }
    if (!theirs->m_value.empty())
      mine->m_value = theirs->m_value;
    if (!theirs->m_default.empty())
      mine->m_default = theirs->m_default;
    mine->mergeFrom(*theirs);
  }
}

Properties& Properties::operator<<(const Properties& other) {
  // Merge from a copy: other may be this tree or one of its subtrees, which the merge grows.
  const Properties source(other);
  mergeFrom(source);
  return *this;
}

void Properties::listInto(std::ostream& out, int depth) const {
  for (const auto& child : m_leaf) {
    out << std::string(static_cast<std::string::size_type>(depth) * 2, ' ') << child->m_name;
    const std::string& shown = child->m_value.empty() ? child->m_default : child->m_value;
    if (!shown.empty())
      out << ": " << shown;
    out << '\n';
    child->listInto(out, depth + 1);
  }
}

void Properties::list(std::ostream& out) const {
  listInto(out, 0);
}

void Properties::clear() {
  m_leaf.clear();
}

std::ostream& operator<<(std::ostream& out, const Properties& properties) {
  properties.list(out);
  return out;
}
}  // namespace coil
