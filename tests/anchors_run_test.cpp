// --anchors through the built program: known pairs held in the final
// alignment whatever else the run does, files refused with one line, and
// seeded runs the same at every thread count.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kFirst = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts.txt";
const std::string kSecond = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts_perturbed.txt";
const std::string kTruth = std::string(KORVEX_SOURCE_DIR) + "/examples/truth_alignment.txt";

std::vector<std::string> run_args(const std::string& prefix, std::vector<std::string> extra,
                                  const std::string& second = kSecond) {
  std::vector<std::string> a = {"-G",  kFirst, "-H", second, "-o", prefix,   "-m",
                                "DS3", "-p",   "20", "-n",   "30", "--seed", "11"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Pairs that contradict the true mapping (v53 w29, v48 w63, v75 w51, v24
// w18 in it): the search, the similarity and the polish all pull the other
// way, so only holding them keeps them.
const char* const kWrongPairs = "v53 w63\nv48 w29\nv75 w18\nv24 w51\n";

std::set<std::string> lines_set(const std::string& text) {
  const std::vector<std::string> v = lines_of(text);
  return {v.begin(), v.end()};
}

// The perturbed copy without the contacts of w0: one vertex fewer, so that
// the -H network is the domain.
std::string smaller_copy(const temp_dir& dir) {
  std::string text;
  for (const std::string& line : lines_of(read_file(kSecond))) {
    if (line.find(" w0 ") == std::string::npos && line.substr(line.size() - 3) != " w0") {
      text += line + "\n";
    }
  }
  return dir.write("smaller.txt", text);
}

}  // namespace

TEST(AnchorsRun, EveryAnchorIsInTheFinalAlignmentInEitherRole) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "-H is the domain" : "-G is the domain");
    temp_dir dir;
    const std::string second = swap ? smaller_copy(dir) : kSecond;
    const std::string anchors = dir.write("anchors.txt", kWrongPairs);
    // The true mapping as an initial member: it is changed to hold them.
    std::string truth = read_file(kTruth);
    if (swap) {
      std::string kept;
      for (const std::string& line : lines_of(truth)) {
        if (line.substr(line.find(' ') + 1) != "w0") kept += line + "\n";
      }
      truth = kept;
    }
    dir.write("truth.txt", truth);
    const std::string population = dir.write("pop.txt", "truth.txt\n");
    const std::string prefix = dir.file("out");
    // Every phase that changes members: seeding, crossover, the elite and
    // the final polish, and the annealing's chains.
    const cli_result r = run_korvex(
        run_args(prefix,
                 {"--anchors", anchors, "--signatures", "--init", "5", "--polish", "--polish-every",
                  "10", "--anneal-moves", "20000", "--chains", "3", "-i", population},
                 second));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Changed 1 of the alignments read to hold the anchors.\n"),
              std::string::npos)
        << r.err;
    const std::set<std::string> final_pairs = lines_set(read_file(prefix + "_final_alignment.txt"));
    for (const std::string& pair : lines_of(kWrongPairs)) {
      EXPECT_EQ(final_pairs.count(pair), 1u) << pair;
    }
  }
}

TEST(AnchorsRun, FilesThatContradictThemselvesOrNameStrangersAreRefused) {
  temp_dir dir;
  struct row {
    const char* name;
    const char* text;
    std::string tail;
  };
  const std::vector<row> rows = {
      {"twice", "v53 w63\nv53 w29\n",
       "Vertex v53 of the -G network is paired with both w63 and w29."},
      {"stranger", "v53 w63\nnobody w29\n", "Unknown vertex names: nobody or w29."},
  };
  for (const row& x : rows) {
    const std::string path = dir.write(std::string(x.name) + ".txt", x.text);
    const cli_result r = run_korvex(run_args(dir.file("out"), {"--anchors", path}));
    EXPECT_EQ(r.status, 1) << x.name;
    EXPECT_EQ(r.err, "Error in anchors file: " + path + ". " + x.tail + "\n");
    EXPECT_FALSE(file_present(dir.file("out_final_alignment.txt")));
  }
  // A pair given twice is one pair.
  const std::string repeated = dir.write("repeated.txt", "v53 w63\nv53 w63\n");
  const cli_result ok = run_korvex(run_args(dir.file("ok"), {"--anchors", repeated, "-n", "2"}));
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(AnchorsRun, TheWrittenSimilarityIsTheOneSpreadFromTheAnchors) {
  // Given back with -d, the written similarity gives the same run.
  temp_dir dir;
  const std::string anchors = dir.write("anchors.txt", kWrongPairs);
  const std::string sim = dir.file("sim.txt");
  const cli_result a = run_korvex(
      run_args(dir.file("a"), {"--anchors", anchors, "--signatures", "--write-similarity", sim,
                               "--init", "5", "-a", "0.7", "--polish"}));
  const cli_result b = run_korvex(run_args(
      dir.file("b"), {"--anchors", anchors, "-d", sim, "--init", "5", "-a", "0.7", "--polish"}));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const auto scores = [](const std::string& path) {
    const std::string text = read_file(path);
    return text.substr(0, text.find("elapsed_time"));
  };
  EXPECT_EQ(scores(dir.file("a_final_stats.txt")), scores(dir.file("b_final_stats.txt")));
  EXPECT_EQ(read_file(dir.file("a_final_alignment.txt")),
            read_file(dir.file("b_final_alignment.txt")));
  // Each of the -G network's anchored vertices has its partner alone.
  int32_t anchored_lines = 0;
  for (const std::string& line : lines_of(read_file(sim))) {
    if (line.rfind("v53 ", 0) == 0) {
      ++anchored_lines;
      EXPECT_EQ(line, "v53 w63 1");
    }
  }
  EXPECT_EQ(anchored_lines, 1);
}

TEST(AnchorsThreads, SeededAnchoredRunIsTheSameAtEveryThreadCount) {
  temp_dir dir;
  const std::string anchors = dir.write("anchors.txt", kWrongPairs);
  std::string expected;
  for (const char* threads : {"1", "3", "8"}) {
    const std::string prefix = dir.file(std::string("t") + threads);
    const cli_result r =
        run_korvex(run_args(prefix, {"--anchors", anchors, "--signatures", "-a", "0.5", "--init",
                                     "6", "--polish", "--polish-every", "10", "-t", threads}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string record = read_file(prefix + "_run.json");
    const std::string got =
        read_file(prefix + "_final_alignment.txt") + record.substr(record.find("\"best_scores\""));
    if (expected.empty()) expected = got;
    EXPECT_EQ(got, expected) << threads << " threads";
  }
}
