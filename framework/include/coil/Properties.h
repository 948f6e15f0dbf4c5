// SPDX-License-Identifier: Apache-2.0
// coil::Properties: the tree of dotted configuration keys that rtc.conf and profiles are read into.
#pragma once

#include <climits>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coil {
/// What a tree read from outside (a configuration file, the command line, a peer's profile)
/// may hold. Trees built through the API have no such bounds; every walk over a tree is
/// iterative, so neither depth nor size can exhaust the stack.
struct PropertyLimits {
  std::size_t maxKeyLength = 1024;  ///< bytes of one dotted key, as read
  std::size_t maxDepth = 32;        ///< non-empty segments of one key
  std::size_t maxEntries = 250000;  ///< keys one load may set that had no value before
  /// Nodes one load may add, inner ones included: a key of 32 levels adds up to 32.
  std::size_t maxNodes = 1000000;
};

/// Why key does not fit limits (its length or depth), or an empty string when it does.
std::string checkKey(std::string_view key, const PropertyLimits& limits = PropertyLimits());

/// Input that load() refused because it exceeds the limits; what() reads "line N: reason".
struct PropertiesLimitError : std::runtime_error {
  PropertiesLimitError(std::size_t lineNumber, const std::string& why);

  std::size_t line;  ///< the physical line (from 1) where the offending entry starts
};

/// A node of a configuration tree: a name, a value, a default value and ordered children.
///
/// Dotted keys address descendants ("corba.nameservers" is child "nameservers" of child
/// "corba"); key segments are trimmed and empty segments skipped, and an empty key names the
/// node itself. A value counts as set when it is not empty, so an empty value falls back to
/// the default. Not thread-safe: callers serialise access to one tree.
class Properties {
public:
  /// A node named key holding value (no children).
  explicit Properties(const std::string& key = "", const std::string& value = "");
  /// An unnamed root whose DEFAULT values come from the map.
  explicit Properties(const std::map<std::string, std::string>& defaults);
  /// An unnamed root whose DEFAULT values come from a key,value table; see setDefaults().
  Properties(const char* const defaults[], long num = LONG_MAX);

  /// Deep copy of the node and its subtree.
  Properties(const Properties& other);
  /// Takes over the subtree; other is left empty.
  Properties(Properties&& other) noexcept;
  /// Deep copy of the node and its subtree.
  Properties& operator=(const Properties& other);
  /// Takes over the subtree.
  Properties& operator=(Properties&& other) noexcept;
  virtual ~Properties();

  /// This node's own name (the last key segment).
  const std::string& getName() const;
  /// This node's own value.
  const std::string& getValue() const;
  /// This node's own default value.
  const std::string& getDefaultValue() const;

  /// The value under key if set, else its default, else an empty string.
  const std::string& getProperty(const std::string& key) const;
  /// The value under key if set, else its default, else def (the returned reference may be def).
  const std::string& getProperty(const std::string& key, const std::string& def) const;
  /// The default under key, or an empty string.
  const std::string& getDefault(const std::string& key) const;

  /// Sets the value under key (creating the node) and returns the old value.
  std::string setProperty(const std::string& key, const std::string& value);
  /// Sets the default under key (creating the node) and returns the old default.
  std::string setDefault(const std::string& key, const std::string& value);
  /// Sets defaults from key,value pairs, trimmed; stops at an empty or null key or after
  /// num table entries (strings, so num/2 pairs at most). The table is not kept.
  void setDefaults(const char* const defaults[], long num = LONG_MAX);

  /// The value under key, creating the node when absent.
  std::string& operator[](const std::string& key);
  /// Same as getProperty(key).
  const std::string& operator[](const std::string& key) const;

  /// The node under key, or nullptr.
  const Properties* findNode(const std::string& key) const;
  /// The node under key, or nullptr.
  Properties* findNode(const std::string& key);
  /// The node under key, created (with its ancestors) when absent.
  Properties& getNode(const std::string& key);
  /// Creates the node under key; false when it already existed.
  bool createNode(const std::string& key);
  /// Detaches the direct child named leafName and hands it over; nullptr when there is none.
  std::unique_ptr<Properties> removeNode(const std::string& leafName);
  /// True when a node exists under key (dotted keys allowed).
  bool hasKey(const std::string& key) const;

  /// Dotted names, relative to this node, of every descendant with a value or default, in
  /// insertion order.
  std::vector<std::string> propertyNames() const;
  /// Number of entries propertyNames() returns.
  int size() const;
  /// The direct children, in insertion order.
  const std::vector<std::unique_ptr<Properties>>& getLeaf() const;

  /// Reads rtc.conf syntax and sets the values found (see Properties.cpp for the rules); a
  /// UTF-8 byte-order mark at the start is skipped. Throws PropertiesLimitError at the first
  /// key beyond limits, or when the entries read would set more than limits.maxEntries new
  /// keys or add more than limits.maxNodes nodes; the entries before it stay set. With
  /// keyLines, each key read is mapped (as propertyNames() spells it) to the line where its
  /// last entry starts.
  void load(std::istream& in, const PropertyLimits& limits = PropertyLimits(),
            std::map<std::string, std::size_t>* keyLines = nullptr);
  /// Writes "key: value" lines (escaped as load() expects) for every entry of propertyNames().
  void store(std::ostream& out) const;

  /// Merges other into this: each value and default of other is set here (other wins).
  Properties& operator<<(const Properties& other);

  /// Writes an indented, human-readable listing of the tree.
  void list(std::ostream& out) const;
  /// Removes all children (the node keeps its own name, value and default).
  void clear();

private:
  using ChildIndex = std::map<std::string, Properties*, std::less<>>;

  Properties* findChild(std::string_view name) const;
  Properties& appendChild(const std::string& name);
  Properties& getNodeCounting(const std::string& key, std::size_t& created);
  void copyChildrenFrom(const Properties& other);
  void mergeFrom(const Properties& other);
  void releaseChildren() noexcept;

  std::string m_name;
  std::string m_value;
  std::string m_default;
  std::vector<std::unique_ptr<Properties>> m_leaf;
  // Children by name, once there are enough of them for a scan to cost; null before that.
  std::unique_ptr<ChildIndex> m_index;
};

/// Same as properties.list(out).
std::ostream& operator<<(std::ostream& out, const Properties& properties);
}  // namespace coil
