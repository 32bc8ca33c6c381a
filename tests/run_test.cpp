// Whole runs through the built program: periodic and final outputs, the
// statistics entries, the final messages, the stopping rule, exchanged
// networks, initial populations from files and thread counts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Vertex names a0 .. a{n-1} on a ring with a chord every third vertex, each
// pair with two contact intervals.
std::string ring(const std::string& stem, int n) {
  std::string text = "# ring of " + std::to_string(n) + "\n";
  for (int v = 0; v < n; ++v) {
    const std::string a = stem + std::to_string(v);
    const std::string b = stem + std::to_string((v + 1) % n);
    text += std::to_string(v) + " " + std::to_string(v + 5) + " " + a + " " + b + "\n";
    text += std::to_string(v + 20) + " " + std::to_string(v + 22) + " " + b + " " + a + "\n";
    if (v % 3 == 0) {
      text += "3 9 " + a + " " + stem + std::to_string((v + n / 2) % n) + "\n";
    }
  }
  return text;
}

// Every pair of n vertices, one interval each.
std::string complete(const std::string& stem, int n) {
  std::string text;
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      text += "0 10 " + stem + std::to_string(a) + " " + stem + std::to_string(b) + "\n";
    }
  }
  return text;
}

// Whether `text` matches `pattern`, in which '#' stands for one or more
// digits, 'N' for a value printed with %f (an optional minus sign and six
// decimals, or nan or inf) and every other character for itself.
bool matches(const std::string& text, const std::string& pattern) {
  size_t t = 0;
  const auto digits = [&] {
    const size_t from = t;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
    return t - from;
  };
  for (const char p : pattern) {
    if (p == '#') {
      if (digits() == 0) return false;
    } else if (p == 'N') {
      if (t < text.size() && text[t] == '-') ++t;
      if (text.compare(t, 3, "nan") == 0 || text.compare(t, 3, "inf") == 0) {
        t += 3;
        continue;
      }
      if (digits() == 0 || t >= text.size() || text[t] != '.') return false;
      ++t;
      if (digits() != 6) return false;
    } else {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
    }
  }
  return t == text.size();
}

// The generation labels of the statistics entries in `text`, checking the
// layout of every entry on the way.
std::vector<std::string> stats_labels(const std::string& text) {
  const std::vector<std::string> layout = {
      "generation #", "score N",     "node_score N",       "EC_score N",     "ICS_score N",
      "S3_score N",   "DS3_score N", "node_correctness N", "elapsed_time N", "",
  };
  const auto lines = lines_of(text);
  std::vector<std::string> labels;
  EXPECT_EQ(lines.size() % layout.size(), 0u) << text;
  for (size_t i = 0; i + layout.size() <= lines.size(); i += layout.size()) {
    for (size_t k = 0; k < layout.size(); ++k) {
      EXPECT_TRUE(matches(lines[i + k], layout[k])) << "line " << i + k << ": " << lines[i + k];
    }
    labels.push_back(lines[i].substr(std::string("generation ").size()));
  }
  return labels;
}

std::vector<std::string> labels(std::initializer_list<int> first_step_last) {
  const std::vector<int> v(first_step_last);
  std::vector<std::string> out;
  for (int g = v[0]; g <= v[2]; g += v[1]) out.push_back(std::to_string(g));
  return out;
}

// Names of the files in `dir` that start with `stem`.
std::set<std::string> files_starting(const std::string& dir, const std::string& stem) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem, 0) == 0) out.insert(name);
  }
  return out;
}

std::string final_messages(const std::string& prefix) {
  return "Final alignment statistics saved to " + prefix +
         "_final_stats.txt\nFinal alignment saved to " + prefix +
         "_final_alignment.txt\nCommon conserved subgraph saved to " + prefix +
         "_final_visualize.sif\n";
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct run_fixture {
  temp_dir dir;
  std::string g;
  std::string h;
  run_fixture(const std::string& g_text, const std::string& h_text)
      : g(dir.write("g.txt", g_text)), h(dir.write("h.txt", h_text)) {}
  std::vector<std::string> args(const std::string& prefix, std::vector<std::string> extra) const {
    std::vector<std::string> a = {"-G", g, "-H", h, "-o", prefix, "-m", "DS3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

}  // namespace

TEST(GeneticRun, PeriodicOutputsFollowTheOutputInterval) {
  struct periodic_case {
    const char* name;
    std::vector<std::string> extra;
    std::string stem;  // periodic file names start with prefix + stem
    std::vector<std::string> labels;
    std::string final_label;
  };
  const std::vector<periodic_case> cases = {
      {"every generation", {"-n", "10", "-f", "10"}, "_DS3_12_10_", labels({0, 1, 10}), "10"},
      {"interval 3 of 100", {"-n", "100", "-f", "30"}, "_DS3_12_100_", labels({0, 3, 99}), "100"},
      {"no frequency", {"-n", "20"}, "_DS3_12_20_", {}, "20"},
      {"no generations", {"-n", "0"}, "_DS3_12_0_", {}, "0"},
  };
  for (const auto& tc : cases) {
    run_fixture f(ring("a", 9), ring("b", 12));
    const std::string prefix = f.dir.file("out");
    auto extra = tc.extra;
    extra.insert(extra.end(), {"-p", "12"});
    const cli_result r = run_korvex(f.args(prefix, extra));
    ASSERT_EQ(r.status, 0) << tc.name << "\n" << r.err;

    std::set<std::string> want_files;
    for (const auto& label : tc.labels) want_files.insert("out" + tc.stem + label + ".txt");
    EXPECT_EQ(files_starting(f.dir.path(), "out" + tc.stem), want_files) << tc.name;
    if (tc.labels.empty()) {
      EXPECT_FALSE(file_present(prefix + "_stats.txt")) << tc.name;
    } else {
      EXPECT_EQ(stats_labels(read_file(prefix + "_stats.txt")), tc.labels) << tc.name;
    }
    const std::string final_stats = read_file(prefix + "_final_stats.txt");
    EXPECT_EQ(stats_labels(final_stats), std::vector<std::string>{tc.final_label}) << tc.name;
    // Every entry goes to standard output too, the final one last before the
    // three messages.
    EXPECT_TRUE(ends_with(r.out, final_stats + final_messages(prefix))) << tc.name << "\n" << r.out;
    EXPECT_EQ(files_starting(f.dir.path(), "out_final"),
              (std::set<std::string>{"out_final_alignment.txt", "out_final_stats.txt",
                                     "out_final_visualize.sif"}))
        << tc.name;
    // The last periodic alignment file is a best alignment of that generation.
    if (!tc.labels.empty()) {
      const auto aln = lines_of(read_file(prefix + tc.stem + tc.labels.back() + ".txt"));
      EXPECT_EQ(aln.size(), 9u) << tc.name;
    }
  }
}

TEST(GeneticRun, FinalMessagesAreWrittenVerbatim) {
  run_fixture f(ring("a", 6), ring("b", 7));
  const std::string prefix = f.dir.file("out%s%d%n%%");
  const cli_result r = run_korvex(f.args(prefix, {"-p", "6", "-n", "3", "-f", "3"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ends_with(r.out, final_messages(prefix))) << r.out;
  EXPECT_TRUE(file_present(prefix + "_DS3_6_3_3.txt"));
  EXPECT_EQ(stats_labels(read_file(prefix + "_stats.txt")), labels({0, 1, 3}));
}

TEST(GeneticRun, StopsAfter500GenerationsWithoutImprovement) {
  // A triangle whose three pairs have the same contacts: every alignment of
  // the two copies scores the same, so the best score never moves.
  const std::string triangle = "0 4 x y\n0 4 y z\n0 4 x z\n";
  run_fixture f(triangle, triangle);
  const std::string prefix = f.dir.file("out");
  // With -f 1 the score of generation 0 is recorded too; it takes no part.
  for (const char* frequency : {"0", "1"}) {
    const cli_result r = run_korvex(f.args(prefix, {"-p", "10", "-n", "5000", "-f", frequency}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stats_labels(read_file(prefix + "_final_stats.txt")), std::vector<std::string>{"501"})
        << frequency;
  }
}

TEST(GeneticRun, NaNScoresNeitherStopTheRunNorHangIt) {
  // Contacts that last no time: every DS3 score is 0/0, so the total
  // selection weight is not a number and the best-score difference never
  // drops below the limit.
  const std::string lonely = "1 1 x y\n1 1 y z\n1 1 z w\n1 1 w x\n";
  run_fixture f(lonely, lonely);
  const std::string prefix = f.dir.file("out");
  const cli_result r = run_korvex(f.args(prefix, {"-p", "6", "-n", "620", "-t", "2"}), "", 60);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto final_lines = lines_of(read_file(prefix + "_final_stats.txt"));
  ASSERT_GE(final_lines.size(), 2u);
  EXPECT_EQ(final_lines[0], "generation 620");
  EXPECT_TRUE(final_lines[1] == "score nan" || final_lines[1] == "score -nan") << final_lines[1];
}

TEST(GeneticRun, ExchangedNetworksStillNameTheFirstNetworkFirst) {
  // The -G network (complete, 6 vertices) is larger than the -H network
  // (a ring of 5), so the -H network becomes the domain. Node data rewards
  // g_i with h_i; the run must read it through the transposed matrix.
  run_fixture f(complete("g", 6), ring("h", 5));
  std::string node_data;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    node_data.append("g").append(n).append(" h").append(n).append(" 1\n");
  }
  const std::string d = f.dir.write("nodes.txt", node_data);
  const std::string prefix = f.dir.file("out");
  const cli_result r = run_korvex(f.args(prefix, {"-p", "20", "-n", "15", "-d", d, "-a", "0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;

  const auto aln = lines_of(read_file(prefix + "_final_alignment.txt"));
  ASSERT_EQ(aln.size(), 5u);
  int matched = 0;
  std::set<std::string> images;
  for (const auto& line : aln) {
    ASSERT_TRUE(matches(line, "g# h#")) << line;
    const std::string g = line.substr(1, line.find(' ') - 1);
    images.insert(g);
    if (g == line.substr(line.find(' ') + 2)) ++matched;
  }
  EXPECT_EQ(images.size(), 5u);
  // Node score: the mean over the five pairs of the matrix entry, 1 exactly
  // for the pairs g_i h_i.
  const auto stats = lines_of(read_file(prefix + "_final_stats.txt"));
  ASSERT_GE(stats.size(), 3u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "node_score %f",
                static_cast<double>(static_cast<float>(matched) / 5.0f));
  EXPECT_EQ(stats[2], expected);

  // Every pair of the -H network (five ring pairs, two chords) lands on a
  // pair of the complete network: seven conserved edges, each node written
  // -G name first.
  const auto sif = lines_of(read_file(prefix + "_final_visualize.sif"));
  EXPECT_EQ(sif.size(), 7u);
  for (const auto& line : sif) {
    EXPECT_TRUE(matches(line, "g#=h# i g#=h#")) << line;
  }
}

TEST(GeneticRun, InitialPopulationFromFilesWithRelativeNames) {
  run_fixture f(ring("a", 6), ring("b", 8));
  fs::create_directories(f.dir.file("sub"));
  f.dir.write("sub/one.txt", "a0 b5\na1 b4\na2 b3\na3 b2\na4 b1\na5 b0\n");
  f.dir.write("sub/two.txt", "a0 b0 a1 b1\na2 b2 a3 b3 a4 b4\na5 b5\n");
  // Blanks and a carriage return around a name, and a 607-character line.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "./";
  long_name += "two.txt";
  f.dir.write("sub/pop.txt", "  one.txt \r\n" + long_name + "\n");
  const std::string prefix = f.dir.file("out");
  const cli_result r =
      run_korvex(f.args(prefix, {"-p", "5", "-n", "2", "-i", "sub/pop.txt"}), f.dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Reading alignments from: sub/pop.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Alignment sub/one.txt read.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Alignment sub/" + long_name + " read.\n"), std::string::npos);
  size_t reads = 0;
  for (size_t at = r.out.find("Alignment "); at != std::string::npos;
       at = r.out.find("Alignment ", at + 1)) {
    if (r.out.compare(at, 14, "Alignment sub/") == 0) ++reads;
  }
  EXPECT_EQ(reads, 2u);

  const cli_result missing =
      run_korvex(f.args(prefix, {"-p", "5", "-n", "2", "-i", "nope.txt"}), f.dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error reading population file: nope.txt\n");
}

TEST(GeneticRun, EliteAndThreadCountsComplete) {
  struct shape_case {
    const char* name;
    std::vector<std::string> extra;
  };
  const std::vector<shape_case> cases = {
      {"whole population elite", {"-p", "8", "-e", "1", "-n", "12"}},
      {"no elite", {"-p", "8", "-e", "0", "-n", "12"}},
      {"one thread", {"-p", "14", "-n", "12", "-t", "1"}},
      {"four threads", {"-p", "14", "-n", "12", "-t", "4"}},
      {"more threads than members", {"-p", "5", "-n", "12", "-t", "16"}},
  };
  for (const auto& tc : cases) {
    run_fixture f(ring("a", 8), ring("b", 10));
    const std::string prefix = f.dir.file("out");
    const cli_result r = run_korvex(f.args(prefix, tc.extra));
    ASSERT_EQ(r.status, 0) << tc.name << "\n" << r.err;
    EXPECT_EQ(stats_labels(read_file(prefix + "_final_stats.txt")), std::vector<std::string>{"12"})
        << tc.name;
    EXPECT_TRUE(ends_with(r.out, final_messages(prefix))) << tc.name;
    const auto aln = lines_of(read_file(prefix + "_final_alignment.txt"));
    ASSERT_EQ(aln.size(), 8u) << tc.name;
    std::set<std::string> images;
    for (const auto& line : aln) images.insert(line.substr(line.find(' ') + 1));
    EXPECT_EQ(images.size(), 8u) << tc.name;
  }
}

TEST(GeneticRun, LongPrefixesWorkAndRefusedPathsEndBeforeTheSearch) {
  run_fixture f(ring("a", 5), ring("b", 6));
  // A prefix of some 600 bytes inside existing directories.
  std::string deep = f.dir.path();
  for (int i = 0; i < 3; ++i) {
    deep += "/" + std::string(200, static_cast<char>('p' + i));
    fs::create_directories(deep);
  }
  const std::string long_prefix = deep + "/out";
  const cli_result ok = run_korvex(f.args(long_prefix, {"-p", "4", "-n", "2", "-f", "2"}));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ends_with(ok.out, final_messages(long_prefix)));
  EXPECT_TRUE(file_present(long_prefix + "_DS3_4_2_2.txt"));

  struct refused_case {
    const char* name;
    std::string prefix;
    std::vector<std::string> extra;
    std::string reason;
  };
  const std::string missing_dir = f.dir.file("no/such/dir/out");
  const std::string too_long = f.dir.file(std::string(300, 'n'));  // a name past the system limit
  // Short enough itself, too long with the longest suffix the run writes.
  const std::string nearly = f.dir.file(std::string(240, 'm'));
  const std::vector<refused_case> cases = {
      {"periodic output", missing_dir, {"-f", "1"}, "No such file or directory"},
      {"final files only", missing_dir, {}, "No such file or directory"},
      {"name too long", too_long, {}, "File name too long"},
      {"name too long with the suffixes", nearly, {}, "File name too long"},
  };
  for (const auto& tc : cases) {
    auto extra = tc.extra;
    extra.insert(extra.end(), {"-p", "4", "-n", "2"});
    const cli_result r = run_korvex(f.args(tc.prefix, extra));
    EXPECT_EQ(r.status, 1) << tc.name;
    EXPECT_EQ(r.out, "") << tc.name;
    EXPECT_EQ(r.err,
              "Cannot create output files with the prefix " + tc.prefix + ": " + tc.reason + "\n")
        << tc.name;
  }
  for (const auto& e : fs::directory_iterator(f.dir.path())) {
    EXPECT_EQ(e.path().filename().string().find("probe"), std::string::npos) << e.path();
  }
}

TEST(GeneticRun, ThreadsTheSystemRefusesEndTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#else
  // 1 GB of address space holds at most a few hundred thread stacks (8 MB,
  // or glibc's 2 MB without a stack limit), far fewer than the 999 workers
  // asked for (a population of 1000 has work for all of them).
  run_fixture f(ring("a", 5), ring("b", 6));
  const std::string prefix = f.dir.file("out");
  const std::string command =
      "ulimit -S -s 8192 2>/dev/null; ulimit -v 1000000 && exec '" KORVEX_BIN "' -G '" + f.g +
      "' -H '" + f.h + "' -o '" + prefix + "' -m DS3 -p 1000 -n 2 -t 1000 < /dev/null > '" +
      f.dir.file("stdout") + "' 2> '" + f.dir.file("stderr") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(f.dir.file("stderr")), "Error creating main thread. Too many threads?\n");
  EXPECT_FALSE(file_present(prefix + "_final_stats.txt"));
#endif
}

TEST(GeneticRun, FinalFilesThatCannotBeWrittenAreNotReportedAsSaved) {
  if (!file_present("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct full_case {
    const char* file;
    const char* writer;
  };
  const std::vector<full_case> cases = {
      {"_final_stats.txt", "population_save_best_stats"},
      {"_final_alignment.txt", "alignment_write"},
      {"_final_visualize.sif", "alignment_common_subgraph_write"},
  };
  for (const auto& tc : cases) {
    // Every pair of the ring lands on a pair of the complete network, so the
    // conserved subgraph is not empty.
    run_fixture f(ring("h", 5), complete("g", 6));
    const std::string prefix = f.dir.file("out");
    // A link to a device is written through, in place.
    fs::create_symlink("/dev/full", prefix + tc.file);
    const cli_result r = run_korvex(f.args(prefix, {"-p", "4", "-n", "2"}));
    EXPECT_EQ(r.status, 1) << tc.file;
    const std::string message =
        std::string(tc.writer) + ": Couldn't write file: " + prefix + tc.file + "\n";
    EXPECT_EQ(r.err, message) << tc.file;
    // The three final files are replaced together: when one fails, none is
    // announced and none of the others appears.
    EXPECT_EQ(r.out.find("saved to "), std::string::npos) << tc.file << "\n" << r.out;
    EXPECT_EQ(files_starting(f.dir.path(), "out_final"),
              std::set<std::string>{std::string("out") + tc.file})
        << tc.file;
  }
}

// Under AddressSanitizer the shadow of untouched memory is written too (a
// gigabyte for an 8 GiB history), so resident sizes say nothing there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(GeneticRun, GenerationBoundOfTwoToTheThirtyOneTakesOnlyTheMemoryItUses) {
  // -n 2147483647 says "until the stopping rule": the run stops after a few
  // hundred generations, and its best-score history must cost only the
  // pages those generations write, not 8 GiB.
  run_fixture f(ring("g", 6), ring("h", 6));
  const std::string prefix = f.dir.file("out");
  EXPECT_EXIT(
      {
        const cli_result r = run_korvex(f.args(prefix, {"-p", "4", "-n", "2147483647"}), "", 120);
        struct rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        // ru_maxrss is in KiB: the largest child of this process.
        const bool small = kSanitized || usage.ru_maxrss < 1024 * 1024;
        std::exit(r.status == 0 && small ? 0 : 10 + r.status);
      },
      testing::ExitedWithCode(0), "");
  const auto stats = lines_of(read_file(prefix + "_final_stats.txt"));
  ASSERT_GE(stats.size(), 1u);
  const int generations = std::atoi(stats[0].substr(stats[0].find(' ') + 1).c_str());
  EXPECT_GT(generations, 500);
  EXPECT_LT(generations, 2147483647);
}
