// Whole runs with worker threads. These are the runs that the
// ThreadSanitizer build executes (ctest -R Thread), so each one checks
// that the program ended cleanly with nothing on standard error: a race
// report there, or the sanitizer's exit status, fails the test.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// n vertices on a ring with chords, two contact intervals per pair.
std::string ring(const std::string& stem, int n) {
  std::string text;
  for (int v = 0; v < n; ++v) {
    const std::string a = stem + std::to_string(v);
    const std::string b = stem + std::to_string((v + 1) % n);
    text += std::to_string(v) + " " + std::to_string(v + 4) + " " + a + " " + b + "\n";
    text += std::to_string(v + 10) + " " + std::to_string(v + 13) + " " + b + " " + a + "\n";
    if (v % 3 == 0) text += "2 8 " + a + " " + stem + std::to_string((v + n / 2) % n) + "\n";
  }
  return text;
}

struct thread_case {
  const char* name;
  std::vector<std::string> extra;
  const char* err = "";  ///< the expected standard error
};

// Runs one case on a 9-vertex and a 12-vertex ring (the first network is the
// domain) and checks a clean end and a valid final alignment: every domain
// vertex once, onto distinct range vertices.
void expect_clean_run(const thread_case& tc, const std::vector<std::string>& more = {}) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", ring("g", 9));
  const std::string h = dir.write("h.txt", ring("h", 12));
  const std::string prefix = dir.file("out");
  std::vector<std::string> args = {"-G", g, "-H", h, "-o", prefix, "-m", "DS3"};
  args.insert(args.end(), tc.extra.begin(), tc.extra.end());
  args.insert(args.end(), more.begin(), more.end());
  const cli_result r = run_korvex(args, "", 300);
  ASSERT_EQ(r.status, 0) << tc.name << "\n" << r.err;
  EXPECT_EQ(r.err, tc.err) << tc.name;
  const auto pairs = lines_of(read_file(prefix + "_final_alignment.txt"));
  ASSERT_EQ(pairs.size(), 9u) << tc.name;
  std::set<std::string> domain;
  std::set<std::string> images;
  for (const auto& line : pairs) {
    const auto blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << tc.name << ": " << line;
    domain.insert(line.substr(0, blank));
    images.insert(line.substr(blank + 1));
  }
  EXPECT_EQ(domain.size(), 9u) << tc.name;
  EXPECT_EQ(images.size(), 9u) << tc.name;
  for (const auto& v : images) EXPECT_EQ(v[0], 'h') << tc.name;
  EXPECT_NE(read_file(prefix + "_final_stats.txt").find("generation 30\n"), std::string::npos)
      << tc.name;
}

const std::vector<thread_case>& cases() {
  static const std::vector<thread_case> all = {
      {"two threads", {"-p", "16", "-n", "30", "-t", "2"}},
      {"eight threads", {"-p", "20", "-n", "30", "-t", "8"}},
      {"more threads than members",
       {"-p", "3", "-n", "30", "-t", "8"},
       "Using 3 threads: no more can have work with a population of 3.\n"},
      // Each thread asked for would have cost scratch and a stack.
      {"a single member",
       {"-p", "1", "-e", "1", "-n", "30", "-t", "4"},
       "Using 1 thread: no more can have work with a population of 1.\n"},
      {"far more threads than can work",
       {"-p", "7", "-n", "30", "-t", "100000"},
       "Using 7 threads: no more can have work with a population of 7.\n"},
      {"no offspring with workers", {"-p", "6", "-e", "1", "-n", "30", "-t", "4"}},
      {"no elite with workers", {"-p", "6", "-e", "0", "-n", "30", "-t", "3"}},
  };
  return all;
}

}  // namespace

TEST(Threads, RunsEndCleanlyWithEveryThreadShape) {
  for (const auto& tc : cases()) expect_clean_run(tc);
}

TEST(Threads, PeriodicOutputAndNodeDataWithWorkers) {
  // Periodic writes between generations, and blended node scores read by
  // every scoring worker.
  temp_dir dir;
  std::string nodes;
  for (int v = 0; v < 9; ++v) {
    const std::string k = std::to_string(v);
    nodes.append("g").append(k).append(" h").append(k).append(" 1\n");
  }
  const std::string node_file = dir.write("nodes.txt", nodes);
  for (const auto& tc : cases()) {
    expect_clean_run(tc, {"-f", "10", "-d", node_file, "-a", "0.5"});
  }
}
