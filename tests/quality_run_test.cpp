// The quality extensions through the built program: node similarity from
// the networks' signatures, members seeded from it, the polish local search,
// and the checks of their options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The bundled example pair: a contact network and a perturbed copy of it
// with its vertices renamed, and the true mapping between them.
const std::string kFirst = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts.txt";
const std::string kSecond = std::string(KORVEX_SOURCE_DIR) + "/examples/contacts_perturbed.txt";
const std::string kTruth = std::string(KORVEX_SOURCE_DIR) + "/examples/truth_alignment.txt";

std::vector<std::string> run_args(const std::string& prefix, std::vector<std::string> extra,
                                  const std::string& first = kFirst,
                                  const std::string& second = kSecond) {
  std::vector<std::string> a = {"-G",  first, "-H", second, "-o", prefix,   "-m",
                                "DS3", "-p",  "20", "-n",   "30", "--seed", "11"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The value of key `key` in a statistics file.
double stat(const std::string& path, const std::string& key) {
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return -1.0;
}

}  // namespace

TEST(QualityOptions, RefusedCombinations) {
  temp_dir dir;
  const std::string sim = dir.write("sim.txt", "");
  struct row {
    std::vector<std::string> extra;
    const char* message;
  };
  const std::vector<row> rows = {
      {{"--init", "5"}, "--init builds members from node similarity: give -d or --signatures.\n"},
      {{"--signatures", "-d", sim},
       "Node similarity comes from -d or from --signatures, not both.\n"},
      {{"--write-similarity", dir.file("w.txt")},
       "--write-similarity writes the similarity of --signatures, which is not given.\n"},
      {{"--init", "x"}, "Invalid value for --init: x (expected a non-negative integer)\n"},
      {{"--polish-every", "-2"},
       "Invalid value for --polish-every: -2 (expected a non-negative integer)\n"},
      {{"--anneal-moves", "0"},
       "Invalid value for --anneal-moves: 0 (expected a positive integer)\n"},
      {{"--chains", "0"}, "Invalid value for --chains: 0 (expected a positive integer)\n"},
      {{"--signatures", "--init", "21"},
       "--init 21 asks for more members than the population has (-p 20).\n"},
  };
  for (const row& r : rows) {
    const cli_result res = run_korvex(run_args(dir.file("out"), r.extra));
    EXPECT_EQ(res.status, 1) << r.message;
    EXPECT_EQ(res.err, r.message);
    EXPECT_FALSE(file_present(dir.file("out_final_stats.txt")));
  }
  // -a blends the signature similarity as it would a node comparison file.
  const cli_result blended =
      run_korvex(run_args(dir.file("blend"), {"--signatures", "-a", "0.5", "-n", "2"}));
  EXPECT_EQ(blended.status, 0) << blended.err;
  EXPECT_GT(stat(dir.file("blend_final_stats.txt"), "node_score"), 0.0);
}

TEST(QualityRun, SeededMembersAndPolishFindTheTrueMapping) {
  temp_dir dir;
  const cli_result plain = run_korvex(run_args(dir.file("plain"), {"--truth", kTruth}));
  const cli_result good = run_korvex(
      run_args(dir.file("good"), {"--signatures", "--init", "10", "--polish", "--truth", kTruth}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(good.status, 0) << good.err;
  // The vertices are renamed, so node correctness says nothing; the truth
  // file does. The plain search from random members recovers little of it.
  const auto share = [](const std::string& err) {
    const auto at = err.find("Truth correctness: ");
    return at == std::string::npos ? -1.0 : std::stod(err.substr(at + 19));
  };
  EXPECT_LT(share(plain.err), 0.5) << plain.err;
  EXPECT_GE(share(good.err), 0.9) << good.err;
  EXPECT_GT(stat(dir.file("good_final_stats.txt"), "DS3_score"),
            stat(dir.file("plain_final_stats.txt"), "DS3_score"));
}

TEST(QualityRun, PolishNeverLowersTheFinalScoreAndRepeatsUnderASeed) {
  temp_dir dir;
  const cli_result without = run_korvex(run_args(dir.file("a"), {}));
  const cli_result with1 =
      run_korvex(run_args(dir.file("b"), {"--polish", "--polish-every", "10"}));
  const cli_result with2 =
      run_korvex(run_args(dir.file("c"), {"--polish", "--polish-every", "10"}));
  ASSERT_EQ(without.status, 0);
  ASSERT_EQ(with1.status, 0) << with1.err;
  EXPECT_GE(stat(dir.file("b_final_stats.txt"), "score"),
            stat(dir.file("a_final_stats.txt"), "score"));
  EXPECT_EQ(read_file(dir.file("b_final_alignment.txt")),
            read_file(dir.file("c_final_alignment.txt")));
}

// With alpha 1 the score is the edge score whatever the node scores are:
// an infinite node score must not stop the polish (0 x inf would be NaN,
// and no move would ever look better), so a node file holding inf polishes
// exactly as one holding 1e30 does.
TEST(QualityRun, PolishAtAlphaOneIsTheSameWithAnInfiniteNodeScore) {
  temp_dir dir;
  // Every image of v0 scores the value: every alignment's node score is it.
  const auto nodes = [&](const std::string& name, const std::string& value) {
    std::string text;
    for (int k = 0; k < 80; ++k) text += "v0 w" + std::to_string(k) + " " + value + "\n";
    return dir.write(name, text);
  };
  const std::string inf = nodes("inf.txt", "inf");
  const std::string big = nodes("big.txt", "1e30");
  ASSERT_EQ(run_korvex(run_args(dir.file("plain"), {"-d", big})).status, 0);
  ASSERT_EQ(run_korvex(run_args(dir.file("inf"), {"-d", inf, "--polish"})).status, 0);
  ASSERT_EQ(run_korvex(run_args(dir.file("big"), {"-d", big, "--polish"})).status, 0);
  EXPECT_EQ(stat(dir.file("inf_final_stats.txt"), "score"),
            stat(dir.file("big_final_stats.txt"), "score"));
  EXPECT_EQ(read_file(dir.file("inf_final_alignment.txt")),
            read_file(dir.file("big_final_alignment.txt")));
  EXPECT_GT(stat(dir.file("inf_final_stats.txt"), "score"),
            2 * stat(dir.file("plain_final_stats.txt"), "score"));
  EXPECT_NE(read_file(dir.file("inf_final_stats.txt")).find("node_score inf"), std::string::npos);
}

// The record holds the final result: after the polish, its best score of
// the last generation is no longer the final score, and the record's
// "final" object says what the final statistics file says, measure for
// measure.
TEST(QualityRun, RecordHoldsTheFinalResultOfThePolish) {
  temp_dir dir;
  const std::string prefix = dir.file("p");
  const cli_result r = run_korvex(run_args(prefix, {"--signatures", "-a", "0.5", "--polish"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string record = read_file(prefix + "_run.json");
  const auto at = record.find("\"final\": {");
  ASSERT_NE(at, std::string::npos) << record;
  const std::string final_part = record.substr(at);
  const auto value = [&](const std::string& key) {
    const auto k = final_part.find("\"" + key + "\": ");
    EXPECT_NE(k, std::string::npos) << key;
    return std::stod(final_part.substr(k + key.size() + 4));
  };
  const std::string stats = read_file(prefix + "_final_stats.txt");
  for (const char* key : {"score", "node_score", "EC_score", "ICS_score", "S3_score", "DS3_score",
                          "node_correctness"}) {
    char line[64];
    std::snprintf(line, sizeof line, "\n%s %f\n", key, value(key));
    EXPECT_NE(stats.find(line), std::string::npos) << key << "\n" << stats;
  }
  EXPECT_EQ(value("generation"), 30);
  const std::string scores = record.substr(record.find("\"best_scores\": ["));
  const double last = std::stod(scores.substr(scores.rfind(", ", scores.find(']')) + 2));
  EXPECT_GT(value("score"), last) << "the polish raised the final score past the last generation's";
}

// The perturbed copy without the contacts of one vertex: one vertex fewer.
std::string smaller_copy(const temp_dir& dir) {
  std::string text;
  for (const std::string& line : lines_of(read_file(kSecond))) {
    if (line.find(" w0 ") == std::string::npos && line.substr(line.size() - 3) != " w0") {
      text += line + "\n";
    }
  }
  return dir.write("smaller.txt", text);
}

// Every score of a run with --signatures is the score of the same run given
// the similarity it wrote with -d: the best score of every generation from
// the initial population on, and every final measure, bit for bit (the
// record's nine significant digits give back the single precision value).
// With no generations, too: a given alignment scored with -p 1 -n 0 -i, the
// way to score an alignment, holds the node score. In either role of the
// networks: with the smaller network second, the similarity is written
// transposed, the -G network's vertex first.
TEST(QualityRun, EveryScoreWithSignaturesIsTheScoreGivenTheWrittenSimilarity) {
  for (const bool swap : {false, true}) {
    temp_dir dir;
    const std::string second = swap ? smaller_copy(dir) : kSecond;
    // A given alignment: the truth, without the vertex the smaller copy lacks.
    std::string given;
    for (const std::string& line : lines_of(read_file(kTruth))) {
      if (!swap || line.substr(line.size() - 3) != " w0") given += line + "\n";
    }
    dir.write("given.txt", given);
    const std::string pop = dir.write("pop.txt", "given.txt\n");
    const std::string sim = dir.file("sim.txt");
    struct run_case {
      const char* name;
      std::vector<std::string> extra;
    };
    const std::vector<run_case> cases = {
        {"generations", {"--init", "5", "-a", "0.7", "--polish-every", "10"}},
        {"no generations", {"-n", "0", "-a", "0.5"}},
        {"a given alignment", {"-p", "1", "-e", "1", "-n", "0", "-i", pop, "-a", "0.5"}},
    };
    for (const run_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (swap ? ", networks in exchanged roles" : ""));
      std::vector<std::string> with = c.extra;
      with.insert(with.end(), {"--signatures", "--write-similarity", sim});
      std::vector<std::string> given_back = c.extra;
      given_back.insert(given_back.end(), {"-d", sim});
      const cli_result a = run_korvex(run_args(dir.file("a"), with, kFirst, second));
      const cli_result b = run_korvex(run_args(dir.file("b"), given_back, kFirst, second));
      ASSERT_EQ(a.status, 0) << a.err;
      ASSERT_EQ(b.status, 0) << b.err;
      const auto scores = [](const std::string& prefix) {
        const std::string stats = read_file(prefix + "_final_stats.txt");
        const std::string record = read_file(prefix + "_run.json");
        return stats.substr(0, stats.find("elapsed_time")) +
               record.substr(record.find("\"best_scores\""));
      };
      EXPECT_EQ(scores(dir.file("a")), scores(dir.file("b")));
      EXPECT_EQ(read_file(dir.file("a_final_alignment.txt")),
                read_file(dir.file("b_final_alignment.txt")));
      EXPECT_GT(stat(dir.file("a_final_stats.txt"), "node_score"), 0.0);
    }
    EXPECT_EQ(lines_of(read_file(dir.file("a_final_alignment.txt"))).size(), swap ? 79u : 80u);
    // Every line names a -G vertex first.
    EXPECT_EQ(read_file(sim).rfind("v", 0), 0u);
  }
}

TEST(QualityThreads, SeededQualityRunIsTheSameAtEveryThreadCount) {
  temp_dir dir;
  std::string expected;
  for (const char* threads : {"1", "3"}) {
    const std::string prefix = dir.file(std::string("t") + threads);
    const cli_result r = run_korvex(run_args(prefix, {"--signatures", "--init", "6", "--polish",
                                                      "--polish-every", "10", "-t", threads}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The final alignment and the best score of every generation: the
    // search, the seeded members and every polish round alike.
    const std::string record = read_file(prefix + "_run.json");
    const std::string got =
        read_file(prefix + "_final_alignment.txt") + record.substr(record.find("\"best_scores\""));
    if (expected.empty()) expected = got;
    EXPECT_EQ(got, expected) << threads << " threads";
  }
}

// The "Annealed ..." line of standard error, or "".
std::string anneal_line(const std::string& err) {
  for (const std::string& line : lines_of(err)) {
    if (line.rfind("Annealed ", 0) == 0) return line;
  }
  return "";
}

TEST(QualityThreads, AnnealedRunIsTheSameAtEveryThreadCountAndRecordsItsMoves) {
  // Two unrelated networks, so that the result depends on every move made.
  temp_dir dir;
  const std::string first = dir.write("g.txt", random_network_text(60, 240, 3, false));
  const std::string second = dir.write("h.txt", random_network_text(70, 280, 4, false));
  std::string expected;
  // Eight threads for four chains: the hands without a chain must change nothing.
  for (const char* threads : {"1", "3", "8"}) {
    const std::string prefix = dir.file(std::string("t") + threads);
    const cli_result r = run_korvex(run_args(
        prefix, {"--signatures", "--anneal-moves", "20000", "--chains", "4", "-t", threads}, first,
        second));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = anneal_line(r.err);
    EXPECT_EQ(line.rfind("Annealed 4 chains of 20000 moves each: best score ", 0), 0u) << r.err;
    const std::string record = read_file(prefix + "_run.json");
    EXPECT_NE(
        record.find("\"anneal_chains\": 4, \"anneal_moves\": 20000, \"anneal_moves_made\": 20000"),
        std::string::npos)
        << record;
    const std::string got = read_file(prefix + "_final_alignment.txt") + line;
    if (expected.empty()) expected = got;
    EXPECT_EQ(got, expected) << threads << " threads";
  }
  // The annealing raised the score of the search alone.
  const cli_result plain = run_korvex(run_args(dir.file("plain"), {"--signatures"}, first, second));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_GT(stat(dir.file("t1_final_stats.txt"), "score"),
            stat(dir.file("plain_final_stats.txt"), "score"));
}

TEST(QualityRun, AnnealingForTheTimeLeftSaysWhatItDid) {
  temp_dir dir;
  const cli_result r = run_korvex(
      run_args(dir.file("timed"), {"--anneal", "--chains", "3", "--time-limit", "1", "-t", "2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string line = anneal_line(r.err);
  EXPECT_EQ(line.rfind("Annealed 3 chains for ", 0), 0u) << r.err;
  EXPECT_NE(line.find(" moves each: best score "), std::string::npos) << r.err;
  const std::string record = read_file(dir.file("timed_run.json"));
  EXPECT_NE(record.find("\"anneal_chains\": 3, \"anneal_moves\": 0, \"anneal_moves_made\": "),
            std::string::npos)
      << record;
  EXPECT_EQ(record.find("\"anneal_moves_made\": 0,"), std::string::npos) << record;
}
