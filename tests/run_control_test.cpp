// Run control through the built program: the run record, seeded runs, the
// stopping controls, interruption by signals, the prefix lock, standard
// output that fails, the known correct alignment, the memory estimate and
// plain progress lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// n vertices stem0 .. stem{n-1} on a ring with chords, timed contacts.
std::string ring(const std::string& stem, int n) {
  std::string text;
  for (int v = 0; v < n; ++v) {
    const std::string a = stem + std::to_string(v);
    text += std::to_string(v) + " " + std::to_string(v + 7) + " " + a + " " + stem +
            std::to_string((v + 1) % n) + "\n";
    if (v % 4 == 0) {
      text += "2 30 " + a + " " + stem + std::to_string((v + n / 3) % n) + "\n";
    }
  }
  return text;
}

// The identity alignment of ring(stem_g, n) onto ring(stem_h, n).
std::string identity(const std::string& stem_g, const std::string& stem_h, int n) {
  std::string text;
  for (int v = 0; v < n; ++v) {
    text += stem_g + std::to_string(v) + " " + stem_h + std::to_string(v) + "\n";
  }
  return text;
}

struct pair_fixture {
  temp_dir dir;
  std::string g;
  std::string h;
  std::string prefix = dir.file("out");
  explicit pair_fixture(int n = 12)
      : g(dir.write("g.txt", ring("a", n))), h(dir.write("h.txt", ring("b", n))) {}
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> a = {"-G", g, "-H", h, "-o", prefix, "-m", "DS3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string record() const { return read_file(prefix + "_run.json"); }
};

// The text of a key's value in a one-object record: from after `"key": ` to
// the next ", \"" or the closing brace (lists are returned whole).
std::string field(const std::string& json, const std::string& key) {
  const std::string mark = "\"" + key + "\": ";
  const size_t at = json.find(mark);
  if (at == std::string::npos) return "<absent>";
  size_t from = at + mark.size();
  size_t to = from;
  if (json[from] == '[') {
    to = json.find(']', from) + 1;
  } else {
    to = json.find(", \"", from);
    if (to == std::string::npos) to = json.rfind('}');
  }
  return json.substr(from, to - from);
}

size_t list_length(const std::string& list) {
  if (list == "[]") return 0;
  size_t n = 1;
  for (const char c : list) n += c == ',' ? 1 : 0;
  return n;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs a bash command line; the exit status, or -1.
int bash(const std::string& command) {
  std::string quoted = "'";
  for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const int status = std::system(("bash -c " + quoted).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_words(const std::vector<std::string>& args) {
  std::string line = "'" KORVEX_BIN "'";
  for (const auto& a : args) line += " '" + a + "'";
  return line;
}

}  // namespace

TEST(RunRecord, HoldsTheRunInItsFixedShape) {
  pair_fixture f;
  const std::string truth = f.dir.write("truth.txt", identity("a", "b", 12));
  const std::vector<std::string> args =
      f.args({"-p", "10", "-n", "7", "-f", "7", "-t", "2", "--seed", "18446744073709551615",
              "--truth", truth, "--tolerance", "0.5"});
  const cli_result r = run_korvex(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string json = f.record();
  // The keys in their order, and the record one line.
  const char* const keys[] = {"program",
                              "version",
                              "command_line",
                              "seed",
                              "seeded",
                              "threads",
                              "population_size",
                              "elite_count",
                              "generations_asked",
                              "generations_run",
                              "end_reason",
                              "interrupted_in",
                              "wall_time_seconds",
                              "truth_correctness",
                              "truth_known_correctness",
                              "best_scores",
                              "final"};
  size_t last = 0;
  for (const char* key : keys) {
    const size_t at = json.find(std::string("\"") + key + "\": ");
    ASSERT_NE(at, std::string::npos) << key << "\n" << json;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(json.front(), '{');
  EXPECT_TRUE(ends_with(json, "}}\n")) << json;
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  EXPECT_EQ(field(json, "program"), "\"korvex\"");
  EXPECT_EQ(field(json, "version"), "\"1.1.0\"");
  std::string argv_list = "[\"" KORVEX_BIN "\"";
  for (const auto& a : args) argv_list += ", \"" + a + "\"";
  EXPECT_EQ(field(json, "command_line"), argv_list + "]");
  EXPECT_EQ(field(json, "seed"), "18446744073709551615");
  EXPECT_EQ(field(json, "seeded"), "true");
  EXPECT_EQ(field(json, "threads"), "2");
  EXPECT_EQ(field(json, "population_size"), "10");
  EXPECT_EQ(field(json, "elite_count"), "5");
  EXPECT_EQ(field(json, "generations_asked"), "7");
  EXPECT_EQ(field(json, "generations_run"), "7");
  EXPECT_EQ(field(json, "end_reason"), "\"generations\"");
  EXPECT_EQ(field(json, "interrupted_in"), "null");
  const double wall = std::stod(field(json, "wall_time_seconds"));
  EXPECT_GT(wall, 0.0);
  EXPECT_LT(wall, 60.0);
  // best_scores[0] is the initial population's best, then one per
  // generation; with an elite the best never falls.
  const std::string scores = field(json, "best_scores");
  EXPECT_EQ(list_length(scores), 8u) << scores;
  // The last entry is the final best score (the statistics print it with %f).
  const std::string last_score =
      scores.substr(scores.rfind(' ') + 1, scores.size() - 2 - scores.rfind(' '));
  char printed[32];
  std::snprintf(printed, sizeof printed, "score %f\n", std::stod(last_score));
  EXPECT_NE(read_file(f.prefix + "_final_stats.txt").find(printed), std::string::npos)
      << last_score;

  // The truth's share is in the record and on standard error.
  const std::string share = field(json, "truth_correctness");
  const int matched = static_cast<int>(std::stod(share) * 12 + 0.5);
  EXPECT_EQ(field(json, "truth_known_correctness"), share);  // the truth names all 12
  char line[160];
  std::snprintf(line, sizeof line,
                "Truth correctness: %f (%d of 12 domain vertices), %f of the pairs the truth file "
                "names (%d of 12)\n",
                matched / 12.0, matched, matched / 12.0, matched);
  EXPECT_EQ(r.err, line);
  int same = 0;
  for (const auto& pair : lines_of(read_file(f.prefix + "_final_alignment.txt"))) {
    same += pair.substr(1, pair.find(' ') - 1) == pair.substr(pair.find(' ') + 2) ? 1 : 0;
  }
  EXPECT_EQ(same, matched);

  // Without --seed and --truth: the time's seed, and null.
  pair_fixture plain;
  ASSERT_EQ(run_korvex(plain.args({"-p", "4", "-n", "0"})).status, 0);
  const std::string unseeded = plain.record();
  EXPECT_EQ(field(unseeded, "seeded"), "false");
  EXPECT_GT(std::stoull(field(unseeded, "seed")), 1600000000ull);
  EXPECT_EQ(field(unseeded, "truth_correctness"), "null");
  EXPECT_EQ(field(unseeded, "truth_known_correctness"), "null");
  EXPECT_EQ(field(unseeded, "best_scores").find(','), std::string::npos);
  EXPECT_EQ(list_length(field(unseeded, "best_scores")), 1u);
}

TEST(RunRecord, CommandLineTextIsEscaped) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", ring("a", 6));
  // A prefix with a quote, a backslash, a tab and a byte that is no UTF-8.
  const std::string stem = "o\"u\\t\tx\xff";
  const cli_result r =
      run_korvex({"-G", g, "-H", g, "-o", dir.file(stem), "-m", "EC", "-p", "4", "-n", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string json = read_file(dir.file(stem) + "_run.json");
  EXPECT_NE(json.find("o\\\"u\\\\t\\tx\\u00ff\""), std::string::npos) << json;
}

TEST(SeededRun, SameSeedSameRun) {
  pair_fixture f(20);
  const auto run = [&](const std::string& seed, const std::string& prefix) {
    std::vector<std::string> a = f.args({"-p", "16", "-n", "40", "--seed", seed});
    a[5] = prefix;
    const cli_result r = run_korvex(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(prefix + "_final_alignment.txt") +
           field(read_file(prefix + "_run.json"), "best_scores");
  };
  const std::string first = run("12345", f.dir.file("one"));
  EXPECT_EQ(run("12345", f.dir.file("two")), first);
  EXPECT_NE(run("54321", f.dir.file("three")), first);
}

TEST(Stopping, PatienceToleranceAndTimeLimit) {
  // Two identical triangles: every alignment scores the same, so the best
  // score never rises.
  temp_dir dir;
  const std::string triangle = dir.write("t.txt", "0 4 x y\n0 4 y z\n0 4 x z\n");
  const std::string copy = dir.write("u.txt", "0 4 x y\n0 4 y z\n0 4 x z\n");
  const std::string prefix = dir.file("out");
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"-G", triangle, "-H", copy, "-o", prefix, "-m", "S3", "-p", "6"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run_korvex(a);
  };
  struct stop_case {
    const char* name;
    std::vector<std::string> extra;
    int generations_run;
    std::string reason;
    std::string err;
  };
  const std::vector<stop_case> cases = {
      {"default rule",
       {"-n", "5000"},
       501,
       "stopping-rule",
       "Stopped at generation 501: the best score rose by less than 0.0001 over 500 "
       "generations.\n"},
      {"patience 10",
       {"-n", "5000", "--patience", "10"},
       11,
       "stopping-rule",
       "Stopped at generation 11: the best score rose by less than 0.0001 over 10 generations.\n"},
      // A zero rise is not less than a zero tolerance: the run goes on.
      {"tolerance 0", {"-n", "700", "--tolerance", "0"}, 700, "generations", ""},
      {"rule off", {"-n", "900", "--patience", "0"}, 900, "generations", ""},
      {"reaching -n first", {"-n", "11", "--patience", "10"}, 11, "generations", ""},
  };
  for (const auto& tc : cases) {
    const cli_result r = run(tc.extra);
    ASSERT_EQ(r.status, 0) << tc.name << "\n" << r.err;
    EXPECT_EQ(r.err, tc.err) << tc.name;
    const std::string json = read_file(prefix + "_run.json");
    EXPECT_EQ(field(json, "generations_run"), std::to_string(tc.generations_run)) << tc.name;
    EXPECT_EQ(field(json, "end_reason"), "\"" + tc.reason + "\"") << tc.name;
    EXPECT_EQ(list_length(field(json, "best_scores")), static_cast<size_t>(tc.generations_run + 1))
        << tc.name;
    EXPECT_NE(read_file(prefix + "_final_stats.txt")
                  .find("generation " + std::to_string(tc.generations_run) + "\n"),
              std::string::npos)
        << tc.name;
  }

  // A time limit ends a run that would otherwise go on for hours.
  pair_fixture f(60);
  const auto start = std::chrono::steady_clock::now();
  const cli_result r =
      run_korvex(f.args({"-p", "20", "-n", "100000000", "--patience", "0", "--time-limit", "0.3"}));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 30.0);
  const std::string json = f.record();
  EXPECT_EQ(field(json, "end_reason"), "\"time-limit\"");
  EXPECT_GE(std::stod(field(json, "wall_time_seconds")), 0.3);
  const std::string g = field(json, "generations_run");
  EXPECT_EQ(r.err, "Stopped at generation " + g + ": the time limit of 0.3 seconds was reached.\n");
  EXPECT_TRUE(file_present(f.prefix + "_final_alignment.txt"));
}

TEST(Interruption, FirstSignalFinishesTheRunSecondEndsIt) {
  struct signal_case {
    int signal_number;
    int status;
    const char* name;
  };
  for (const signal_case& tc :
       {signal_case{SIGINT, 130, "SIGINT"}, signal_case{SIGTERM, 143, "SIGTERM"}}) {
    pair_fixture f(40);
    run_options o;
    o.signal_number = tc.signal_number;
    o.signal_after_ms = 400;
    const cli_result r =
        run_korvex(f.args({"-p", "20", "-n", "100000000", "-f", "100000", "--patience", "0"}), o);
    ASSERT_EQ(r.status, tc.status) << tc.name << "\n" << r.err;
    const std::string json = f.record();
    EXPECT_EQ(field(json, "end_reason"), "\"interrupted\"") << tc.name;
    const std::string g = field(json, "generations_run");
    EXPECT_EQ(r.err, "Stopped at generation " + g + ": interrupted by " + tc.name + ".\n");
    // The final files of the best alignment so far, with their messages.
    EXPECT_TRUE(ends_with(
        r.out, "Common conserved subgraph saved to " + f.prefix + "_final_visualize.sif\n"));
    EXPECT_EQ(lines_of(read_file(f.prefix + "_final_alignment.txt")).size(), 40u);
    EXPECT_NE(read_file(f.prefix + "_final_stats.txt").find("generation " + g + "\n"),
              std::string::npos);
    EXPECT_FALSE(file_present(f.prefix + ".lock"));
  }

  // A second signal ends the process at once; every file that exists under
  // its own name is complete.
  pair_fixture f(300);
  run_options o;
  o.signal_number = SIGINT;
  o.signal_after_ms = 600;
  o.second_signal_after_ms = 0;
  const cli_result r =
      run_korvex(f.args({"-p", "30", "-n", "100000000", "-f", "1000000", "--patience", "0"}), o);
  EXPECT_EQ(r.status, 130) << r.err;
  for (const auto& e : fs::directory_iterator(f.dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.rfind("out", 0) != 0) continue;
    const std::string text = read_file(e.path().string());
    if (name == "out_run.json") {
      // A periodic record (no final result yet) or the final one.
      EXPECT_TRUE(ends_with(text, "\"final\": null}\n") || ends_with(text, "}}\n")) << name;
    } else if (name == "out_stats.txt" || name == "out_final_stats.txt") {
      EXPECT_TRUE(ends_with(text, "\n\n")) << name;
    } else if (name.find("alignment") != std::string::npos ||
               name.find("_DS3_") != std::string::npos) {
      EXPECT_EQ(lines_of(text).size(), 300u) << name;
    }
  }
}

// Under the sanitizers everything runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kStopSeconds = 5.0;
#else
constexpr double kStopSeconds = 1.0;
#endif

/// Standard error without the --progress lines (phase times, progress).
std::string without_progress(const std::string& err) {
  std::string out;
  for (const std::string& line : lines_of(err)) {
    if (line.rfind("phase", 0) == 0 || line.rfind("generation ", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

// The first signal stops every long phase, not only the generations: the
// signatures, the elite polish, the annealing and the final polish (in a run
// of no generations too) end within a second, the run keeps the best
// alignment it has, says where it stopped and records it. Each signal is
// timed from a --progress line that ends the phase before the one it aims
// at, so that a fast machine does not finish that phase first.
TEST(Interruption, EveryLongPhaseStopsWithinASecond) {
  temp_dir dir;
  // Random networks on which each phase takes long enough at one thread.
  const std::string g = dir.write("g.txt", random_network_text(3000, 15000, 1, false));
  const std::string h = dir.write("h.txt", random_network_text(3000, 15000, 2, false));
  const std::string g_big = dir.write("gb.txt", random_network_text(9000, 30000, 3, false));
  const std::string h_big = dir.write("hb.txt", random_network_text(9000, 30000, 4, false));
  struct row {
    const char* phase;
    std::vector<std::string> args;
    const char* after_line;  ///< the signal goes after_ms after this line, or the start
    int after_ms;
    int generations_run;  ///< -1: as many as the record says
    int attempts;         ///< runs until one stops in the phase
  };
  const std::vector<row> rows = {
      {"signatures",
       {"-G", g_big, "-H", h_big, "--signatures", "-a", "0.5", "--write-similarity",
        dir.file("sim.txt"), "-n", "5", "-p", "20"},
       "phase reading:",
       100,
       0,
       1},
      {"final polish",
       {"-G", g_big, "-H", h_big, "--polish", "-n", "0", "-p", "20"},
       "phase seeding:",
       30,
       0,
       1},
      // The elite polish is budgeted to cost no more than the generations
      // between two polishes, so its rounds are short: with one child a
      // generation and a round after each, most of the run is spent in
      // rounds (a round also sets up and rescores its member), and a
      // signal at a given time lands in one most of the time.
      {"elite polish",
       {"-G", g, "-H", h, "--polish-every", "1", "-n", "100000000", "--patience", "0", "-p", "2"},
       nullptr,
       700,
       -1,
       6},
      {"annealing",
       {"-G", g, "-H", h, "--anneal", "--anneal-moves", "1000000000", "-n", "0", "-p", "20"},
       nullptr,
       1000,
       0,
       1},
  };
  for (const row& r : rows) {
    const std::string prefix = dir.file(std::string("out_") + r.phase[0]);
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-o", prefix, "-m", "DS3", "-t", "1", "--seed", "1", "--progress"});
    run_options o;
    o.signal_number = SIGTERM;
    o.signal_after_ms = r.after_ms;
    if (r.after_line != nullptr) {
      o.signal_when_stdout_has = r.after_line;
      o.signal_when_stderr_has = true;
    }
    cli_result res;
    std::string json;
    for (int attempt = 0; attempt < r.attempts; ++attempt) {
      o.signal_after_ms = r.after_ms + 97 * attempt;
      res = run_korvex(args, o);
      // Every attempt stops in time, wherever the signal landed.
      EXPECT_EQ(res.status, 143) << r.phase << "\n" << res.err;
      EXPECT_GE(res.seconds_after_signal, 0.0) << r.phase;
      EXPECT_LT(res.seconds_after_signal, kStopSeconds) << r.phase;
      json = read_file(prefix + "_run.json");
      if (field(json, "interrupted_in") == std::string("\"") + r.phase + "\"") break;
    }
    EXPECT_EQ(field(json, "end_reason"), "\"interrupted\"") << r.phase;
    EXPECT_EQ(field(json, "interrupted_in"), std::string("\"") + r.phase + "\"") << r.phase;
    const std::string generations =
        r.generations_run >= 0 ? std::to_string(r.generations_run) : field(json, "generations_run");
    EXPECT_EQ(field(json, "generations_run"), generations) << r.phase;
    const std::string stopped = "Stopped at generation " + generations + ", in the " + r.phase +
                                ": interrupted by SIGTERM.\n";
    const std::string err = without_progress(res.err);
    if (r.phase[0] == 'a') {
      // The annealing also says what its chains did before the stop.
      EXPECT_EQ(err.substr(0, stopped.size()), stopped);
      EXPECT_EQ(err.substr(stopped.size(), 17), "Annealed 8 chains") << res.err;
    } else {
      EXPECT_EQ(err, stopped) << r.phase;
    }
    // The best alignment so far, under the final names.
    EXPECT_EQ(lines_of(read_file(prefix + "_final_alignment.txt")).size(),
              r.args[1] == g_big ? 9000u : 3000u)
        << r.phase;
    EXPECT_NE(res.out.find("Final alignment saved to " + prefix + "_final_alignment.txt"),
              std::string::npos)
        << r.phase;
  }
  // An unfinished similarity is neither used nor written.
  EXPECT_FALSE(file_present(dir.file("sim.txt")));
  EXPECT_NE(read_file(dir.file("out_s_final_stats.txt")).find("node_score 0.000000"),
            std::string::npos);
}

TEST(PrefixLock, SecondRunIntoTheSamePrefixIsRefused) {
  pair_fixture f(40);
  cli_result first;
  std::thread running([&] {
    run_options o;
    o.signal_number = SIGTERM;
    o.signal_after_ms = 2500;
    first = run_korvex(f.args({"-p", "20", "-n", "100000000", "--patience", "0"}), o);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const cli_result second = run_korvex(f.args({"-p", "4", "-n", "1"}));
  running.join();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "Another korvex run is writing files with the prefix " + f.prefix +
                            " (lock file " + f.prefix + ".lock).\n");
  EXPECT_EQ(first.status, 143) << first.err;
  EXPECT_EQ(field(f.record(), "population_size"), "20");
  // Released: the next run goes ahead.
  EXPECT_FALSE(file_present(f.prefix + ".lock"));
  EXPECT_EQ(run_korvex(f.args({"-p", "4", "-n", "1"})).status, 0);
}

TEST(StandardOutput, FailedWritesEndWithStatusOneAfterTheFiles) {
  pair_fixture f;
  const std::string err = f.dir.file("err");
  // Enough output (over 100 kB) that a reader gone early meets a write.
  const std::string run =
      shell_words(f.args({"-p", "4", "-n", "1000", "-f", "1000", "--patience", "0"}));
  struct out_case {
    const char* name;
    std::string command;
    const char* reason;
  };
  const std::vector<out_case> cases = {
      {"reader closes the pipe",
       run + " 2>'" + err + "' | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", "Broken pipe"},
      {"full device", run + " >/dev/full 2>'" + err + "'", "No space left on device"},
      {"closed descriptor", run + " >&- 2>'" + err + "'", "Bad file descriptor"},
  };
  for (const auto& tc : cases) {
    fs::remove(f.prefix + "_final_visualize.sif");
    EXPECT_EQ(bash(tc.command), 1) << tc.name;
    EXPECT_EQ(read_file(err), std::string("Error writing standard output: ") + tc.reason + "\n")
        << tc.name;
    EXPECT_TRUE(file_present(f.prefix + "_final_visualize.sif")) << tc.name;
    EXPECT_EQ(field(f.record(), "end_reason"), "\"generations\"") << tc.name;
  }
  // --help and --version report a failed write too.
  EXPECT_EQ(bash("'" KORVEX_BIN "' --version >/dev/full 2>/dev/null"), 1);
  EXPECT_EQ(bash("'" KORVEX_BIN "' --version >/dev/null"), 0);
}

TEST(Truth, ReaderDrawsNothingAndRefusesBadFiles) {
  pair_fixture f;
  const std::string truth = f.dir.write("truth.txt", identity("a", "b", 12));
  // The same seeded run with and without --truth: the same search.
  std::vector<std::string> a = f.args({"-p", "8", "-n", "20", "--seed", "7"});
  ASSERT_EQ(run_korvex(a).status, 0);
  const std::string without = read_file(f.prefix + "_final_alignment.txt");
  a.insert(a.end(), {"--truth", truth});
  const cli_result r = run_korvex(a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(f.prefix + "_final_alignment.txt"), without);

  // A partial truth counts only the pairs it names, over every domain vertex:
  // the first half of the final alignment, as truth for a run that starts
  // from that alignment.
  const auto pairs = lines_of(without);
  ASSERT_EQ(pairs.size(), 12u);
  std::string half_text;
  for (size_t k = 0; k < 6; ++k) half_text += pairs[k] + "\n";
  const std::string half = f.dir.write("half.txt", half_text);
  f.dir.write("best.txt", without);
  const std::string population = f.dir.write("pop.txt", "best.txt\n");
  const cli_result scored =
      run_korvex(f.args({"-p", "1", "-n", "0", "-i", population, "--truth", half}));
  // Beside it, the share of the pairs the truth names.
  EXPECT_EQ(scored.err,
            "Truth correctness: 0.500000 (6 of 12 domain vertices), 1.000000 of the pairs the "
            "truth file names (6 of 6)\n");
  EXPECT_EQ(field(read_file(f.prefix + "_run.json"), "truth_known_correctness"), "1");

  struct bad_case {
    const char* name;
    std::string text;
    std::string err;
  };
  const std::vector<bad_case> cases = {
      {"unknown name", "a0 b0\na1 q\n", "Unknown vertex names: a1 or q."},
      {"names on the wrong sides", "b0 a0\n", "Unknown vertex names: b0 or a0."},
      {"vertex named twice", "a0 b0\na0 b1\n",
       "Vertex a0 of the -G network is aligned more than once."},
      {"image named twice", "a0 b0\na1 b0\n",
       "Vertex b0 of the -H network is aligned more than once."},
      {"odd number of names", "a0 b0\na1\n", "The last name a1 has no partner."},
  };
  for (const auto& tc : cases) {
    const std::string path = f.dir.write("bad.txt", tc.text);
    const cli_result bad = run_korvex(f.args({"-p", "4", "-n", "1", "--truth", path}));
    EXPECT_EQ(bad.status, 1) << tc.name;
    EXPECT_EQ(bad.err, "Error in truth file: " + path + ". " + tc.err + "\n") << tc.name;
  }
  const cli_result missing =
      run_korvex(f.args({"-p", "4", "-n", "1", "--truth", f.dir.file("none.txt")}));
  EXPECT_EQ(missing.err, "Couldn't open truth file: " + f.dir.file("none.txt") + "\n");
}

TEST(EstimateMemory, PrintsTheEstimateAndWritesNothing) {
  pair_fixture f;
  const std::set<std::string> before = {"g.txt", "h.txt"};
  const cli_result r = run_korvex(f.args({"-p", "100000", "-n", "100", "--estimate-memory"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "Graph " + f.g + " read. 12 vertices, 15 edges.");
  EXPECT_EQ(lines[1], "Graph " + f.h + " read. 12 vertices, 15 edges.");
  // 100,000 members and as many offspring of 12 vertices: some MiB.
  ASSERT_EQ(lines[2].rfind("estimated memory: ", 0), 0u) << lines[2];
  ASSERT_TRUE(ends_with(lines[2], " MiB"));
  const std::string n = lines[2].substr(18, lines[2].size() - 22);
  EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
  EXPECT_GE(std::stoll(n), 5);
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(f.dir.path())) {
    after.insert(e.path().filename().string());
  }
  EXPECT_EQ(after, before);
}

namespace {

// The peak resident size in MiB of korvex run with `args` (measured by the
// small kx_peak_rss, so that the test process's own size does not count),
// or -1 when the run failed.
double peak_mib(const std::vector<std::string>& args) {
  temp_dir dir;
  const std::string out = dir.file("peak");
  std::vector<std::string> store = {KORVEX_PEAK_RSS, out, KORVEX_BIN};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return std::stod(read_file(out)) / 1024.0;
}

// What --estimate-memory says, in MiB, for the run of `args`.
double estimate_mib(std::vector<std::string> args) {
  args.push_back("--estimate-memory");
  const cli_result r = run_korvex(args);
  const auto at = r.out.find("estimated memory: ");
  if (r.status != 0 || at == std::string::npos) return -1.0;
  return std::stod(r.out.substr(at + 18));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif

}  // namespace

// A cluster job is sized from the estimate, so it must be the run's real
// peak: within a quarter of the resident size the run reaches, on the
// bundled pair and infectious with the recommended command line, and on a
// generated pair of 50,000 vertices with and without the quality options.
TEST(EstimateMemory, WithinAQuarterOfTheMeasuredPeak) {
  if (kSanitizedMemory) GTEST_SKIP() << "the sanitizers' shadow memory is resident too";
  temp_dir dir;
  const std::string src = KORVEX_SOURCE_DIR;
  // The recommended line, its annealing given a number of moves in place of
  // the rest of a minute.
  std::vector<std::string> recommended;
  for (const char* word : {"-m", "DS3", "-p", "100", "-n", "200", "-t", "4", "--signatures",
                           "--init", "50", "--polish", "--polish-every", "50", "--anneal",
                           "--anneal-moves", "200000", "--seed", "1"}) {
    recommended.push_back(word);
  }
  struct row {
    std::string name;
    std::vector<std::string> args;
  };
  std::vector<row> rows;
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  rows.push_back({"bundled pair, recommended", with({"-G", src + "/examples/contacts.txt", "-H",
                                                     src + "/examples/contacts_perturbed.txt"},
                                                    recommended)});
  {
    // The strings go before any run is measured.
    const std::string a = dir.write("g50a.txt", random_network_text(50000, 250000, 1, false));
    const std::string b = dir.write("g50b.txt", random_network_text(50000, 250000, 2, false));
    const std::vector<std::string> pair = {"-G",  a,    "-H", b,    "-m", "DS3",    "-p",
                                           "100", "-n", "20", "-t", "4",  "--seed", "1"};
    rows.push_back({"50,000 vertices", pair});
    rows.push_back({"50,000 vertices, quality options",
                    with(pair, {"--signatures", "-a", "0.5", "--init", "50", "--polish",
                                "--polish-every", "10"})});
  }
  const std::string data = temporal_data_dir();
  if (!data.empty()) {
    // Infectious against itself with every tenth contact line left out.
    std::string copy;
    int k = 0;
    for (const std::string& line : lines_of(read_file(data + "/sp_infectious.txt"))) {
      if (line.empty() || line[0] == '#' || ++k % 10 != 0) copy += line + "\n";
    }
    const std::string h = dir.write("infectious_copy.txt", copy);
    copy.clear();
    copy.shrink_to_fit();
    rows.push_back({"infectious, recommended",
                    with({"-G", data + "/sp_infectious.txt", "-H", h}, recommended)});
  }
  for (const row& r : rows) {
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-o", dir.file("out")});
    const double estimate = estimate_mib(args);
    const double peak = peak_mib(args);
    ASSERT_GT(estimate, 0.0) << r.name;
    ASSERT_GT(peak, 0.0) << r.name;
    std::printf("%s: estimated %.0f MiB, peak %.0f MiB\n", r.name.c_str(), estimate, peak);
    EXPECT_LE(std::abs(estimate - peak), 0.25 * peak)
        << r.name << ": estimated " << estimate << " MiB, peak " << peak << " MiB";
  }
}

TEST(Progress, PlainLinesWithProgressWhenNotATerminal) {
  pair_fixture f;
  const cli_result r = run_korvex(f.args({"-p", "6", "-n", "300", "--progress"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.err);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\033'), std::string::npos);
  // The phases before the generations, a line per few seconds of them, and
  // every phase's time at the end.
  std::vector<std::string> generations;
  for (const std::string& line : lines) {
    if (line.rfind("generation ", 0) == 0) generations.push_back(line);
  }
  ASSERT_GE(generations.size(), 2u) << r.err;
  EXPECT_EQ(generations.front().rfind("generation 1/300  best ", 0), 0u) << generations.front();
  EXPECT_EQ(generations.back().rfind("generation 300/300  best ", 0), 0u) << generations.back();
  EXPECT_TRUE(ends_with(generations.back(), " s left"));
  ASSERT_GE(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0].rfind("phase reading: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("phase seeding: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back().rfind("phases: reading ", 0), 0u) << lines.back();
  for (const char* phase : {" signatures ", " seeding ", " search ", " polish ", " writing "}) {
    EXPECT_NE(lines.back().find(phase), std::string::npos) << phase;
  }
}

// Every output of a seeded run but its timings: the periodic and final
// alignments, the statistics without their elapsed times, the subgraph and
// the best scores of the run record.
std::string seeded_outputs(const std::string& prefix, const std::string& measure_files) {
  std::string all;
  for (const char* suffix : {"_final_alignment.txt", "_final_visualize.sif"}) {
    all += read_file(prefix + suffix);
  }
  for (const char* suffix : {"_stats.txt", "_final_stats.txt"}) {
    for (const std::string& line : lines_of(read_file(prefix + suffix))) {
      if (line.rfind("elapsed_time", 0) != 0) all += line + "\n";
    }
  }
  all += read_file(prefix + measure_files);
  return all + field(read_file(prefix + "_run.json"), "best_scores");
}

TEST(SeededThreads, OutputsAreTheSameAtEveryThreadCount) {
  // The bundled example pair, and a real pair when the data sets are there.
  const std::string examples = std::string(KORVEX_SOURCE_DIR) + "/examples/";
  std::vector<std::pair<std::string, std::string>> pairs = {
      {examples + "contacts.txt", examples + "contacts_perturbed.txt"}};
  const std::string data = temporal_data_dir();
  if (!data.empty()) {
    pairs.emplace_back(data + "/sp_hospital_ward.txt",
                       data + "/derived/sp_hospital_ward.perturbed.txt");
  }
  for (const auto& [g, h] : pairs) {
    temp_dir dir;
    std::string expected;
    for (const char* threads : {"1", "2", "3", "8"}) {
      const std::string prefix = dir.file(std::string("t") + threads);
      const cli_result r = run_korvex({"-G", g, "-H", h, "-o", prefix, "-m", "DS3", "-p", "40",
                                       "-n", "60", "-f", "6", "-t", threads, "--seed", "2026"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string got = seeded_outputs(prefix, "_DS3_40_60_30.txt");
      if (expected.empty()) expected = got;
      EXPECT_EQ(got, expected) << g << " at " << threads << " threads";
    }
  }
}
