// SPDX-License-Identifier: Apache-2.0
#include "SampleCsv.h"

#include "SampleText.h"

namespace tolvan::tools {
namespace {

// Flattens a sample into one CSV row and its type into the matching header. addColumns and
// addFields descend through nested structs in the same member order, so field n belongs under
// column n, and a change to one walk has to be made in the other. A member of another kind,
// sequences included, is a single cell made by dataText. A type that is no struct becomes one
// column named "value".
void addColumns(const SampleShape& shape, const std::string& prefix,
                std::vector<std::string>& columns) {
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    const std::string name = prefix + shape.names[i];
    if (shape.members[i].kind == SampleKind::Struct) {
      addColumns(shape.members[i], name + ".", columns);
    } else {
      columns.push_back(name);
    }
  }
}

void addFields(const SampleShape& shape, const SampleValue& value,
               std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < shape.members.size(); ++i) {
    // Fills in for members the value lacks, through nested structs too, so that later fields do
    // not shift to other columns.
    const SampleValue empty;
    const SampleValue& member = i < value.items.size() ? value.items[i] : empty;
    if (shape.members[i].kind == SampleKind::Struct) {
      addFields(shape.members[i], member, fields);
    } else {
      fields.push_back(dataText(shape.members[i], member));
    }
  }
}

}  // namespace

std::vector<std::string> csvColumns(const SampleShape& type) {
  std::vector<std::string> columns;
  if (type.kind == SampleKind::Struct) {
    addColumns(type, "", columns);
  } else {
    columns.push_back("value");
  }
  return columns;
}

std::vector<std::string> csvFields(const SampleShape& type, const SampleValue& value) {
  std::vector<std::string> fields;
  if (type.kind == SampleKind::Struct) {
    addFields(type, value, fields);
  } else {
    fields.push_back(dataText(type, value));
  }
  return fields;
}

std::string csvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (i != 0) {
      line.push_back(',');
    }
    // For example a"b,c becomes "a""b,c", quotes included.
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
      line += field;
      continue;
    }
    line.push_back('"');
    for (char c : field) {
      if (c == '"') {
        line.push_back('"');
      }
      line.push_back(c);
    }
    line.push_back('"');
  }
  line.push_back('\n');
  return line;
}

}  // namespace tolvan::tools
