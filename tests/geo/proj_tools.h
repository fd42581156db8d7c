// PROJ's own command-line tools (cs2cs, cct, geod from proj-bin) run on a
// table of points: the independent side of the site conversions' tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "process.h"

namespace geo_test {

// Runs `program` with `args`, each row of `rows` a line of its standard
// input; gives the numbers of each output line (NaN for PROJ's "*").
inline std::vector<std::vector<double>> run_tool(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::vector<double>>& rows) {
  char name[] = "/tmp/geo-test-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  close(fd);
  {
    std::ofstream in(name);
    in.precision(17);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) in << (i ? " " : "") << row[i];
      in << "\n";
    }
  }
  // sh runs the program with its arguments as given (no quoting of ours),
  // standard input from the file.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + std::string(name),
                                program};
  argv.insert(argv.end(), args.begin(), args.end());
  const testing_support::Outcome o = testing_support::run(argv);
  std::remove(name);
  EXPECT_EQ(o.status, 0) << program << ": " << o.err;
  std::vector<std::vector<double>> out;
  for (const std::string& line : testing_support::lines(o.out)) {
    std::istringstream words(line);
    std::vector<double> values;
    std::string w;
    while (words >> w) values.push_back(w == "*" ? std::nan("") : std::strtod(w.c_str(), nullptr));
    out.push_back(values);
  }
  EXPECT_EQ(out.size(), rows.size()) << program << " output:\n" << o.out << o.err;
  return out;
}

// The words of a PROJ string, as cs2cs takes a CRS given as one ("+proj=..."
// words, then "+to" before the target); other definitions are one word.
inline std::vector<std::string> crs_words(const std::string& def) {
  std::vector<std::string> words;
  std::istringstream in(def);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// cs2cs from `from` to `to` (an authority code or WKT: cs2cs reads a PROJ
// string target only after a PROJ string source), 12 decimals.
inline std::vector<std::vector<double>> cs2cs(const std::string& from, const std::string& to,
                                              const std::vector<std::vector<double>>& rows) {
  std::vector<std::string> args{"-f", "%.12f"};
  EXPECT_NE(to.front(), '+') << "cs2cs target " << to;
  if (from.front() == '+') {
    for (const auto& w : crs_words(from)) args.push_back(w);
    args.push_back("+to");
  } else {
    args.push_back(from);
  }
  args.push_back(to);
  return run_tool("cs2cs", args, rows);
}

}  // namespace geo_test
