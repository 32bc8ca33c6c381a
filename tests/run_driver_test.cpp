// The run driver: the stopping rule and the run summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/run.h"
#include "search/stats.h"
#include "test_support.h"

using namespace kx;

// --- stopping rule ---------------------------------------------------------------

TEST(RunStopRule, StopsOnASinglePrecisionGainBelowTheLimitAfterGeneration500) {
  struct stop_case {
    const char* name;
    int32_t i;
    float then, now;  // best_scores[i - 500] and best_scores[i]
    bool stop;
  };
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
    std::vector<float> best(static_cast<size_t>(tc.i) + 1, 0.123f);
    best[static_cast<size_t>(tc.i - 500)] = tc.then;
    best[static_cast<size_t>(tc.i)] = tc.now;
    EXPECT_EQ(run_converged(best, tc.i), tc.stop) << tc.name;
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
    prefix += "/" + std::string(199, static_cast<char>('a' + level)) + "%";
    ASSERT_EQ(mkdir(prefix.c_str(), 0755), 0);
  }
  prefix += "/out%s%n";
  const std::string out = capture_stdout([&] {
    run_simulation(g.c_str(), h.c_str(), nullptr, prefix.c_str(), 3, 6, 3, 4, 2, 1.0f, nullptr, 2);
  });
  const std::string messages = "Final alignment statistics saved to " + prefix +
                               "_final_stats.txt\nFinal alignment saved to " + prefix +
                               "_final_alignment.txt\nCommon conserved subgraph saved to " +
                               prefix + "_final_visualize.sif\n";
  EXPECT_EQ(kx_finalstr, "KORVEX has finished running.\n" + messages);
  ASSERT_GE(out.size(), messages.size());
  EXPECT_EQ(out.substr(out.size() - messages.size()), messages);
  EXPECT_TRUE(file_present(prefix + "_DS3_6_4_4.txt"));
  EXPECT_FALSE(file_present(prefix + "_DS3_6_4_1.txt"));
}
