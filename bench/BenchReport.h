// SPDX-License-Identifier: Apache-2.0
// The end-to-end benchmarks' results: one markdown table, a CSV, and latency curves for a plot.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tolvan::bench {

/// One figure against its baseline (baseline 0: none).
struct ReportRow {
  std::string section;
  std::string figure;
  std::string unit;
  double value = 0;
  double min = 0;  ///< min and max of the repeated runs; equal to value for a single one
  double max = 0;
  std::string baselineName;
  double baseline = 0;
  std::string note;
};

class Report {
public:
  /// Adds a row, its note followed by the machine's load when it was made (the 1-minute average
  /// of /proc/loadavg), since other work on the machine moves every figure; a note that names
  /// the load of its runs already keeps its own.
  void add(ReportRow row) {
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    if (row.note.find("load ") == std::string::npos && loadavg >> load) {
      char text[32];
      std::snprintf(text, sizeof text, "load %.1f", load);
      row.note += (row.note.empty() ? "" : "; ") + std::string(text);
    }
    m_rows.push_back(std::move(row));
  }
  /// Latencies of one configuration in microseconds, for the distribution plot.
  void addLatencies(const std::string& name, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    m_latencies[name] = std::move(micros);
  }
  const std::map<std::string, std::vector<double>>& latencies() const { return m_latencies; }

  void writeMarkdown(std::ostream& out) const {
    out << "| section | figure | value | min–max | baseline | baseline value | ratio | note |\n"
        << "|---|---|---:|---:|---|---:|---:|---|\n";
    for (const ReportRow& row : m_rows) {
      out << "| " << row.section << " | " << row.figure << " | " << number(row.value) << ' '
          << row.unit << " | ";
      // A single run has min equal to max and leaves this cell blank.
      if (row.min != row.max) {
        out << number(row.min) << "–" << number(row.max);
      }
      // A baseline of 0 blanks both cells, which also avoids dividing by it. The ratio is value
      // over baseline, so 150 against 100 prints 1.50.
      out << " | " << row.baselineName << " | "
          << (row.baseline != 0 ? number(row.baseline) + " " + row.unit : std::string()) << " | "
          << (row.baseline != 0 ? ratio(row.value / row.baseline) : std::string()) << " | "
          << row.note << " |\n";
    }
  }

  // Unlike the markdown table, this writes min, max and baseline even when they carry no
  // information; only the ratio is left empty for a baseline of 0.
  void writeCsv(std::ostream& out) const {
    out << "section,figure,unit,value,min,max,baseline_name,baseline,ratio,note\n";
    for (const ReportRow& row : m_rows) {
      out << quoted(row.section) << ',' << quoted(row.figure) << ',' << quoted(row.unit) << ','
          << row.value << ',' << row.min << ',' << row.max << ',' << quoted(row.baselineName) << ','
          << row.baseline << ','
          << (row.baseline != 0 ? std::to_string(row.value / row.baseline) : std::string()) << ','
          << quoted(row.note) << '\n';
    }
  }

  /// One file per configuration, "latency_us fraction" lines, and the gnuplot script that
  /// draws them as cumulative distributions into png; returns the script's path.
  std::string writePlotFiles(const std::string& dir, const std::string& png) const {
    // The directory must already exist, since ofstream creates files but not directories.
    const std::string script = dir + "/latency.gp";
    std::ofstream gp(script);
    gp << "set terminal png size 1100,650\nset output '" << png << "'\n"
       << "set title 'put to line read from the pipe: cumulative distribution'\n"
       << "set logscale x\nset xlabel 'latency (microseconds)'\nset ylabel 'fraction of samples'\n"
       << "set key bottom right\nset grid\nplot ";
    bool first = true;
    for (const auto& [name, values] : m_latencies) {
      const std::string file = dir + "/latency-" + name + ".dat";
      std::ofstream data(file);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // The fraction of samples at or below this one: four sorted values get 0.25, 0.5, 0.75 and
        // 1, so each curve ends at 1.
        data << values[i] << ' ' << static_cast<double>(i + 1) / values.size() << '\n';
      }
      gp << (first ? "" : ", ") << "'" << file << "' using 1:2 with lines lw 2 title '" << name
         << "'";
      first = false;
    }
    // Ends the plot command, whose curves are all written on one line, separated by commas.
    gp << '\n';
    return script;
  }

private:
  static std::string number(double value) {
    char text[32];
    // From 100 up, whole numbers, because %.3g would turn 1234 into 1.23e+03. Below that, three
    // significant digits: 12.345 prints as 12.3.
    std::snprintf(text, sizeof text, value >= 100 || value == 0 ? "%.0f" : "%.3g", value);
    return text;
  }
  static std::string ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
  }
  // A CSV field in quotes, with inner quotes doubled: a"b becomes "a""b". Commas and line breaks
  // in the text then stay inside the field.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + '"';
  }

  std::vector<ReportRow> m_rows;
  std::map<std::string, std::vector<double>> m_latencies;
};

}  // namespace tolvan::bench
