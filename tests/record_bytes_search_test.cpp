// The population says what it allocates: population_bytes, which the
// memory estimate of a run sums, equals what population_malloc really asks
// for, members, scratch and workers included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "counting_allocator.h"
#include "model/graph_read.h"
#include "quality/polish.h"
#include "scoring/carrier.h"
#include "search/ordering.h"
#include "search/population.h"
#include "search/quality_members.h"
#include "test_support.h"

using namespace kx;

// Checks two byte functions of the search layer by exact equality against the counting allocator.
// The population is measured by the live bytes that its construction leaves behind, the annealing
// by the highest level it reaches while running, since it gives its memory back. In both tests the
// networks, the carrier and other inputs are built before the baseline is read, so only the
// measured call counts.
TEST(RecordBytes, ThePopulationAllocatesWhatItsByteFunctionSays) {
  temp_dir dir;
  testing::internal::CaptureStdout();
  const auto d = graph_read(dir.write("d.txt", random_network_text(200, 1500, 5, false)).c_str());
  const auto r = graph_read(dir.write("r.txt", random_network_text(260, 1800, 6, false)).c_str());
  testing::internal::GetCapturedStdout();
  const auto c = carrier_create(*d, *r, 3, 1.0f, nullptr);
  struct size_case {
    int32_t size, elite, threads;
  };
  // The cases cover an even size with half of it elite, an odd size with no elite, and an
  // all-elite population with more threads (8) than members (3).
  for (const size_case& k : {size_case{40, 20, 1}, size_case{41, 0, 3}, size_case{3, 3, 8}}) {
    SCOPED_TRACE(std::to_string(k.size) + " members, " + std::to_string(k.threads) + " threads");
    const int64_t before = counting::live_bytes();
    auto p = population_malloc(*c, k.size, k.elite, 100, *d, *r, k.threads, 0);
    EXPECT_EQ(static_cast<double>(counting::live_bytes() - before),
              population_bytes(*d, *r, k.size, k.elite, k.threads));
  }
}

TEST(RecordBytes, TheAnnealingHoldsWhatItsByteFunctionSays) {
  temp_dir dir;
  testing::internal::CaptureStdout();
  const auto d = graph_read(dir.write("d.txt", random_network_text(60, 240, 5, false)).c_str());
  const auto r = graph_read(dir.write("r.txt", random_network_text(70, 280, 6, false)).c_str());
  testing::internal::GetCapturedStdout();
  const auto c = carrier_create(*d, *r, 3, 1.0f, nullptr);
  for (const int32_t threads : {1, 3}) {
    auto p = population_malloc(*c, 10, 5, 0, *d, *r, threads, 0);
    population_seed(*p, 1);
    population_shuffle(*p, *c);
    population_sort(*p, *c);
    const std::unique_ptr<polish_indexes> ix = polish_indexes_build(*d, *r);
    // One workspace per hand of the team, allocated ahead of the baseline and so left out of the
    // annealing's figure.
    std::vector<std::unique_ptr<polish_workspace>> workspaces;
    for (int32_t h = 0; h < p->team->hands(); ++h)
      workspaces.push_back(polish_workspace_malloc(*ix));
    // Fewer chains than the 10 members, then more.
    for (const int32_t chains : {4, 12}) {
      SCOPED_TRACE(std::to_string(chains) + " chains, " + std::to_string(threads) + " threads");
      anneal_plan plan;
      plan.chains = chains;
      plan.moves = 2000;
      anneal_report report;
      const int64_t before = counting::live_bytes();
      // Without the reset, the peak could still be that of the setup or of the previous chain
      // count.
      counting::reset_peak();
      quality_anneal_members(*p, *c, workspaces, nullptr, plan, 3, report);
      EXPECT_EQ(static_cast<double>(counting::peak_bytes() - before),
                quality_anneal_bytes(chains, 10, 70, p->team->hands()));
      // Nothing may stay allocated after the call, in the population or the report.
      EXPECT_EQ(counting::live_bytes(), before);
    }
  }
}
