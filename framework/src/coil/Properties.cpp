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
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
}

std::string withoutLeadingBlanks(const std::string& line) {
  std::string::size_type i = 0;
  while (i < line.size() && isBlank(line[i])) {
    ++i;
  }
  return line.substr(i);
}

// An odd run of trailing backslashes continues the line; an even run is escaped backslashes.
bool continues(const std::string& line) {
  std::string::size_type count = 0;
  for (auto it = line.rbegin(); it != line.rend() && *it == '\\'; ++it) {
    ++count;
  }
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
  while (begin < end && isBlank(raw[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(raw[end - 1]) && !escapedAt(raw, begin, end - 1)) {
    --end;
  }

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
    } else if (c == '\\') {
      continue;  // a lone backslash at the very end escapes nothing
    }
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
    if (c == ':' || c == '=') {
      return i;
    }
    if (firstBlank == std::string::npos && isBlank(c)) {
      firstBlank = i;
    }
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

// Editors on some systems start UTF-8 files with one; load() skips it at the start of a file.
constexpr std::string_view ByteOrderMark = "\xef\xbb\xbf";

std::string escapeKey(const std::string& key) {
  std::string out;
  // A key that starts with the mark must not lose it when its line comes first in a file.
  if (key.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0) {
    out.push_back('\\');
  }
  for (std::string::size_type i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // A leading '#' or '!' would make the stored line a comment.
    if (c == ':' || c == '=' || c == ' ' || ((c == '#' || c == '!') && i == 0)) {
      out.push_back('\\');
    }
    appendEscaped(out, c);
  }
  return out;
}

std::string escapeValue(const std::string& value) {
  std::string out;
  for (std::string::size_type i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Blanks at either end would be trimmed away on reading; those without a letter escape
    // keep a backslash in front.
    if ((c == ' ' || c == '\v') && (i == 0 || i + 1 == value.size())) {
      out.push_back('\\');
    }
    appendEscaped(out, c);
  }
  return out;
}
}  // namespace

std::string checkKey(std::string_view key, const PropertyLimits& limits) {
  if (key.size() > limits.maxKeyLength) {
    return "key of " + std::to_string(key.size()) + " bytes, longer than " +
           std::to_string(limits.maxKeyLength);
  }
  // Counted as keySegments() splits: blank-only segments name no level.
  std::size_t depth = 0;
  bool inSegment = false;
  for (const char c : key) {
    if (c == '.') {
      inSegment = false;
    } else if (!inSegment && !isBlank(c)) {
      inSegment = true;
      ++depth;
    }
  }
  if (depth > limits.maxDepth) {
    return "key of " + std::to_string(depth) + " levels, deeper than " +
           std::to_string(limits.maxDepth);
  }
  return {};
}

PropertiesLimitError::PropertiesLimitError(std::size_t lineNumber, const std::string& why)
    : std::runtime_error("line " + std::to_string(lineNumber) + ": " + why), line(lineNumber) {}

Properties::Properties(const std::string& key, const std::string& value)
    : m_name(key), m_value(value) {}

Properties::Properties(const std::map<std::string, std::string>& defaults) {
  for (const auto& [key, value] : defaults) {
    setDefault(key, value);
  }
}

Properties::Properties(const char* const defaults[], long num) {
  setDefaults(defaults, num);
}

Properties::Properties(const Properties& other)
    : m_name(other.m_name), m_value(other.m_value), m_default(other.m_default) {
  copyChildrenFrom(other);
}

Properties::Properties(Properties&& other) noexcept = default;

Properties& Properties::operator=(const Properties& other) {
  if (this != &other) {
    Properties copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Properties& Properties::operator=(Properties&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  // Taken out first: other may be a descendant of this, which the release destroys.
  std::string name = std::move(other.m_name);
  std::string value = std::move(other.m_value);
  std::string defaultValue = std::move(other.m_default);
  std::vector<std::unique_ptr<Properties>> leaf = std::move(other.m_leaf);
  std::unique_ptr<ChildIndex> index = std::move(other.m_index);
  other.m_leaf.clear();
  releaseChildren();
  m_name = std::move(name);
  m_value = std::move(value);
  m_default = std::move(defaultValue);
  m_leaf = std::move(leaf);
  m_index = std::move(index);
  return *this;
}

Properties::~Properties() {
  releaseChildren();
}

// Detaches the subtree level by level, so each node dies childless and no destructor calls
// another: a tree of any depth is released in constant stack.
void Properties::releaseChildren() noexcept {
  m_index.reset();
  std::vector<std::unique_ptr<Properties>> pending = std::move(m_leaf);
  m_leaf.clear();
  while (!pending.empty()) {
    std::unique_ptr<Properties> node = std::move(pending.back());
    pending.pop_back();
    node->m_index.reset();
    for (auto& child : node->m_leaf) {
      pending.push_back(std::move(child));
    }
    node->m_leaf.clear();
  }
}

void Properties::copyChildrenFrom(const Properties& other) {
  std::vector<std::pair<const Properties*, Properties*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->m_leaf.reserve(from->m_leaf.size());
    for (const auto& child : from->m_leaf) {
      Properties& copy = to->appendChild(child->m_name);
      copy.m_value = child->m_value;
      copy.m_default = child->m_default;
      pending.emplace_back(child.get(), &copy);
    }
  }
}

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
  if (node == nullptr) {
    return def;
  }
  if (!node->m_value.empty()) {
    return node->m_value;
  }
  if (!node->m_default.empty()) {
    return node->m_default;
  }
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
  if (defaults == nullptr) {
    return;
  }
  // num bounds the strings read, never the pairs: a pair is taken only when both fit. The
  // key is checked before its value is touched: the terminator may be the table's last entry.
  for (long i = 0; i + 1 < num; i += 2) {
    if (defaults[i] == nullptr) {
      break;
    }
    const std::string key = trim(defaults[i]);
    if (key.empty() || defaults[i + 1] == nullptr) {
      break;
    }
    setDefault(key, trim(defaults[i + 1]));
  }
}

std::string& Properties::operator[](const std::string& key) {
  return getNode(key).m_value;
}

const std::string& Properties::operator[](const std::string& key) const {
  return getProperty(key);
}

Properties* Properties::findChild(std::string_view name) const {
  if (m_index) {
    const auto it = m_index->find(name);
    // A child renamed by assignment keeps its old entry; such a hit is no hit.
    if (it == m_index->end() || it->second->m_name != name) {
      return nullptr;
    }
    return it->second;
  }
  for (const auto& child : m_leaf) {
    if (child->m_name == name) {
      return child.get();
    }
  }
  return nullptr;
}

Properties& Properties::appendChild(const std::string& name) {
  // Scanning a handful of children is cheaper than a map; past that, lookups take log n.
  constexpr std::size_t IndexFrom = 8;
  m_leaf.push_back(std::make_unique<Properties>(name));
  Properties* child = m_leaf.back().get();
  if (m_index) {
    m_index->emplace(name, child);
  } else if (m_leaf.size() >= IndexFrom) {
    m_index = std::make_unique<ChildIndex>();
    for (const auto& each : m_leaf) {
      m_index->emplace(each->m_name, each.get());  // the first of a name wins, as in a scan
    }
  }
  return *child;
}

const Properties* Properties::findNode(const std::string& key) const {
  const Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    node = node->findChild(segment);
    if (node == nullptr) {
      return nullptr;
    }
  }
  return node;
}

Properties* Properties::findNode(const std::string& key) {
  return const_cast<Properties*>(static_cast<const Properties*>(this)->findNode(key));
}

Properties& Properties::getNode(const std::string& key) {
  std::size_t created = 0;
  return getNodeCounting(key, created);
}

Properties& Properties::getNodeCounting(const std::string& key, std::size_t& created) {
  Properties* node = this;
  for (const auto& segment : keySegments(key)) {
    Properties* child = node->findChild(segment);
    if (child == nullptr) {
      child = &node->appendChild(segment);
      ++created;
    }
    node = child;
  }
  return *node;
}

bool Properties::createNode(const std::string& key) {
  if (findNode(key) != nullptr) {
    return false;
  }
  getNode(key);
  return true;
}

std::unique_ptr<Properties> Properties::removeNode(const std::string& leafName) {
  for (auto it = m_leaf.begin(); it != m_leaf.end(); ++it) {
    if ((*it)->m_name == leafName) {
      std::unique_ptr<Properties> removed = std::move(*it);
      m_leaf.erase(it);
      if (m_index) {
        const auto entry = m_index->find(leafName);
        if (entry != m_index->end() && entry->second == removed.get()) {
          m_index->erase(entry);
        }
      }
      return removed;
    }
  }
  return nullptr;
}

bool Properties::hasKey(const std::string& key) const {
  return findNode(key) != nullptr;
}

namespace {
// Visits every descendant of root in insertion order, parents before children, without
// recursion. visit(node, path, depth) sees the dotted path relative to root (one buffer,
// grown and cut back as the walk goes down and up, so a deep tree costs no copies of it).
template <typename Node, typename Visit>
void walkTree(Node& root, Visit visit) {
  struct Frame {
    Node* node;
    std::size_t next;
    std::size_t pathLength;
  };
  std::string path;
  std::vector<Frame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& leaf = top.node->getLeaf();
    if (top.next == leaf.size()) {
      stack.pop_back();
      continue;
    }
    Node& child = *leaf[top.next++];
    path.resize(top.pathLength);
    if (!path.empty()) {
      path += '.';
    }
    path += child.getName();
    visit(child, path, stack.size() - 1);
    stack.push_back({&child, 0, path.size()});
  }
}
}  // namespace

std::vector<std::string> Properties::propertyNames() const {
  std::vector<std::string> names;
  walkTree(*this, [&names](const Properties& node, const std::string& path, std::size_t) {
    if (!node.m_value.empty() || !node.m_default.empty()) {
      names.push_back(path);
    }
  });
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
void Properties::load(std::istream& in, const PropertyLimits& limits,
                      std::map<std::string, std::size_t>* keyLines) {
  std::string physical;
  std::size_t lineNumber = 0;
  std::size_t addedNodes = 0;
  std::size_t newEntries = 0;
  while (std::getline(in, physical)) {
    const std::size_t entryLine = ++lineNumber;
    if (entryLine == 1 && physical.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0) {
      physical.erase(0, ByteOrderMark.size());
    }
    stripCarriageReturn(physical);
    std::string logical = withoutLeadingBlanks(physical);
    if (logical.empty() || logical[0] == '#' || logical[0] == '!') {
      continue;
    }
    while (continues(logical)) {
      logical.pop_back();
      std::string next;
      if (!std::getline(in, next)) {
        break;
      }
      ++lineNumber;
      stripCarriageReturn(next);
      logical += withoutLeadingBlanks(next);
    }

    const auto separator = separatorOf(logical);
    const std::string key = unescapeTrimmed(logical.substr(0, separator));
    const std::string value = separator == std::string::npos
                                  ? std::string()
                                  : unescapeTrimmed(logical.substr(separator + 1));
    if (const std::string why = checkKey(key, limits); !why.empty()) {
      throw PropertiesLimitError(entryLine, why);
    }
    const std::vector<std::string> segments = keySegments(key);
    if (segments.empty()) {
      continue;
    }
    Properties& node = getNodeCounting(key, addedNodes);
    if (node.m_value.empty() && !value.empty()) {
      ++newEntries;
    }
    node.m_value = value;
    if (newEntries > limits.maxEntries) {
      throw PropertiesLimitError(entryLine,
                                 "more than " + std::to_string(limits.maxEntries) + " entries");
    }
    if (addedNodes > limits.maxNodes) {
      throw PropertiesLimitError(entryLine, "more than " + std::to_string(limits.maxNodes) +
                                                " nodes (key levels)");
    }
    if (keyLines != nullptr) {
      std::string dotted;
      for (const std::string& segment : segments) {
        dotted += (dotted.empty() ? "" : ".") + segment;
      }
      (*keyLines)[dotted] = entryLine;
    }
  }
}

void Properties::store(std::ostream& out) const {
  for (const auto& name : propertyNames()) {
    out << escapeKey(name) << ": " << escapeValue(getProperty(name)) << '\n';
  }
}

void Properties::mergeFrom(const Properties& other) {
  std::vector<std::pair<const Properties*, Properties*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    for (const auto& theirs : from->m_leaf) {
      Properties* mine = to->findChild(theirs->m_name);
      if (mine == nullptr) {
        mine = &to->appendChild(theirs->m_name);
      }
      if (!theirs->m_value.empty()) {
        mine->m_value = theirs->m_value;
      }
      if (!theirs->m_default.empty()) {
        mine->m_default = theirs->m_default;
      }
      pending.emplace_back(theirs.get(), mine);
    }
  }
}

Properties& Properties::operator<<(const Properties& other) {
  // Merge from a copy: other may be this tree or one of its subtrees, which the merge grows.
  const Properties source(other);
  mergeFrom(source);
  return *this;
}

void Properties::list(std::ostream& out) const {
  walkTree(*this, [&out](const Properties& node, const std::string&, std::size_t depth) {
    out << std::string(depth * 2, ' ') << node.m_name;
    const std::string& shown = node.m_value.empty() ? node.m_default : node.m_value;
    if (!shown.empty()) {
      out << ": " << shown;
    }
    out << '\n';
  });
}

void Properties::clear() {
  releaseChildren();
}

std::ostream& operator<<(std::ostream& out, const Properties& properties) {
  properties.list(out);
  return out;
}
}  // namespace coil
