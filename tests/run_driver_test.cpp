// The run driver: the phases of a search on networks in memory, the
// stopping rule and the run summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/search.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/carrier.h"
#include "search/stats.h"
#include "test_support.h"

using namespace kx;

// --- stopping rule ---------------------------------------------------------------

TEST(RunStopRule, StopsOnASinglePrecisionGainBelowTheLimitAfterGeneration500) {
  // One row of the table: the two best scores the rule compares, 500 generations apart, and the
  // decision expected at generation i.
  struct stop_case {
    const char* name;
    int32_t i;
    float then, now;  // best_scores[i - 500] and best_scores[i]
    bool stop;
  };
  // Any comparison with NaN is false, so a "gain below the limit" test can't hold with NaN on
  // either side and the search goes on.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<stop_case> cases = {
      {"no gain at 501", 501, 0.5f, 0.5f, true},
      {"no gain at 500 is too early", 500, 0.5f, 0.5f, false},
      {"small gain", 731, 0.5f, 0.50009f, true},
      {"large enough gain", 731, 0.5f, 0.5002f, false},
      // 0.0001f lies below the decimal 0.0001: a gain of exactly 0.0001f is
      // not less than the limit in single precision, though it is in double.
      {"gain of exactly the limit", 600, 0.0f, 0.0001f, false},
      {"a loss", 900, 0.75f, 0.25f, true},
      {"NaN now", 900, 0.5f, nan, false},
      {"NaN then", 900, nan, 0.5f, false},
  };
  for (const auto& tc : cases) {
    // The history ends at index i, and entries outside the two under test hold 0.123f, so a read
    // from a wrong index shows. In the first row, comparing best[501] = 0.5 with best[0] instead
    // of best[1] would give a gain of 0.377 and no stop.
    std::vector<float> best(static_cast<size_t>(tc.i) + 1, 0.123f);
    best[static_cast<size_t>(tc.i - 500)] = tc.then;
    best[static_cast<size_t>(tc.i)] = tc.now;
    EXPECT_EQ(run_converged(best, tc.i, 500, 0.0001f), tc.stop) << tc.name;
  }
}

// --- run summary ---------------------------------------------------------------

TEST(RunSummary, SummaryHoldsTheWholeTextWhateverThePathLength) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", random_network_text(5, 8, 3, false));
  const std::string h = dir.write("h.txt", random_network_text(6, 8, 4, false));
  // Nested directories of 200-byte names: a prefix of about 2,400 bytes.
  std::string prefix = dir.path();
  for (int level = 0; level < 12; ++level) {
    // Each level adds a slash and a 200-byte name, 12 * 201 = 2412 bytes in all. mkdir makes one
    // level at a time, so each parent has to exist before the next name is added.
    prefix += "/" + std::string(199, static_cast<char>('a' + level)) + "%";
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
  }
  // The conversion specifications must come out literally: a prefix used as a printf format would
  // change the text or access arguments that were never passed.
  prefix += "/out%s%n";
  const std::string out = capture_stdout([&] {
    run_simulation(g.c_str(), h.c_str(), nullptr, prefix.c_str(), 3, 6, 3, 4, 2, 1.0f, nullptr, 2);
  });
  const std::string messages = "Final alignment statistics saved to " + prefix +
                               "_final_stats.txt\nFinal alignment saved to " + prefix +
                               "_final_alignment.txt\nCommon conserved subgraph saved to " +
                               prefix + "_final_visualize.sif\n";
  EXPECT_EQ(kx_finalstr, "KORVEX has finished running.\n" + messages);
  // The sizes are unsigned: with a shorter output the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(out.size(), messages.size());
  EXPECT_EQ(out.substr(out.size() - messages.size()), messages);
  // The last number in the name is the generation written: the final generation 4 has a periodic
  // file, generation 1 has none.
  EXPECT_TRUE(file_present(prefix + "_DS3_6_4_4.txt"));
  EXPECT_FALSE(file_present(prefix + "_DS3_6_4_1.txt"));
}

// --- the phases of a search ------------------------------------------------------

namespace {

/// Counts what it is told and stops the search after generation `stop_at`
/// (0: never).
class counting_observer : public search_observer {
 public:
  counting_observer(const search_settings& s, int32_t stop_at)
      : search_observer(s), stop_at_(stop_at) {}
  void started(population& p) override {
    ++starts;
    first_best = p.best_scores[0];
  }
  // Generations must arrive as 1, 2, 3 and so on without gaps or repeats, and each time the
  // recorded best score must be that of the member in front.
  void generation_done(population& p, int32_t i) override {
    EXPECT_EQ(i, generations + 1);
    EXPECT_EQ(p.best_scores[static_cast<size_t>(i)], p.members[0]->score);
    ++generations;
  }
  // The forced stop is tested first; at other generations the base class decides, so its own rules
  // stay in force.
  end_reason stop_reason(const population& p, int32_t i) override {
    if (i == stop_at_) return end_reason::interrupted;
    return search_observer::stop_reason(p, i);
  }
  void generations_ended(population&) override { ++ends; }
  int32_t starts = 0;
  int32_t generations = 0;
  int32_t ends = 0;
  float first_best = -1.0f;

 private:
  int32_t stop_at_;
};

}  // namespace

// The phases that a binding would call on networks in memory give what the
// command-line run gives for the same networks and seed.
TEST(SearchPhases, NetworksInMemoryGiveTheCommandLineRunsResult) {
  temp_dir dir;
  const std::string g = dir.write("g.txt", random_network_text(14, 40, 3, false));
  const std::string h = dir.write("h.txt", random_network_text(16, 40, 4, false));
  korvexparams params;
  params.source_graph_file = g.c_str();
  params.target_graph_file = h.c_str();
  const std::string prefix = dir.file("out");
  params.output_file_prefix = prefix.c_str();
  params.edge_optimizing_measure = 3;
  params.population_size = 20;
  params.number_of_generations = 30;
  params.number_of_threads = 2;
  run_extensions ext;
  ext.elite_count = 10;
  // Both searches need the same fixed seed, otherwise their random choices could differ and the
  // final comparison would mean nothing.
  ext.seeded = true;
  ext.seed = 7;
  ext.quality.polish = true;
  capture_stdout([&] { EXPECT_EQ(run_search(params, ext), 0); });
  const std::string from_files = read_file(prefix + "_final_alignment.txt");
  // Two empty texts would compare equal at the end, so the reference must have content.
  ASSERT_FALSE(from_files.empty());

  std::string in_memory;
  capture_stdout([&] {
    const network_pair networks = graph_read_pair(g.c_str(), h.c_str());
    const network_roles roles = choose_roles(*networks.first, *networks.second);
    const auto c = carrier_create(*networks.first, *networks.second, 3, 1.0f, nullptr);
    // These values repeat the ones given to run_search above; a difference in any of them could
    // lead to another alignment.
    search_settings s;
    s.population_size = 20;
    s.elite_count = 10;
    s.generations = 30;
    s.threads = 2;
    s.seeded = true;
    s.seed = 7;
    s.quality.polish = true;
    // The phases share one state and run in this order: begin creates it, generations advances it,
    // and finish takes it with the result. The alignment is taken from it only afterwards.
    search_state st = search_begin(s, *c, roles, nullptr);
    counting_observer all(s, 0);
    search_result r = search_generations(st, *c, s, all);
    search_finish(st, *c, s, r);
    EXPECT_EQ(all.starts, 1);
    EXPECT_EQ(all.generations, 30);
    EXPECT_EQ(all.ends, 1);
    EXPECT_EQ(r.generations_run, 30);
    // Thirty generations are too few for the 500-generation stopping rule, so only the generation
    // bound can end this run.
    EXPECT_EQ(r.reason, end_reason::generations);
    // Member 0 carries the best score, as the observer checked after each generation.
    alignment_write(*st.members->members[0], dir.file("memory.txt").c_str());
    in_memory = read_file(dir.file("memory.txt"));

    // An observer that says stop ends the generations there.
    search_state again = search_begin(s, *c, roles, nullptr);
    counting_observer early(s, 5);
    const search_result stopped = search_generations(again, *c, s, early);
    // Generation 5 itself is completed and counted before the stop takes effect, well short of the
    // 30 allowed.
    EXPECT_EQ(stopped.generations_run, 5);
    EXPECT_EQ(stopped.reason, end_reason::interrupted);
    EXPECT_EQ(early.generations, 5);
  });
  EXPECT_EQ(in_memory, from_files);
}
