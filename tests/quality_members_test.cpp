// The elite polish of a population: each mapping once, never one it has
// settled before, within its budget, and alike at every thread count; the
// seeded members alike at every thread count.
#include "search/quality_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/graph_read.h"
#include "search/ordering.h"
#include "search/population.h"
#include "test_support.h"

using namespace kx;

namespace {

std::unique_ptr<graph> read_network(const temp_dir& dir, const char* name, int vertices, int pairs,
                                    unsigned seed) {
  testing::internal::CaptureStdout();
  auto g = graph_read(dir.write(name, random_network_text(vertices, pairs, seed, false)).c_str());
  testing::internal::GetCapturedStdout();
  return g;
}

/// A seeded population of 12 random members (6 elite) on `threads` hands,
/// with a polish workspace per hand.
struct polished_population {
  std::unique_ptr<population> p;
  std::unique_ptr<polish_indexes> indexes;
  std::vector<std::unique_ptr<polish_workspace>> workspaces;
};

polished_population make(const carrier& c, const graph& d, const graph& r, int32_t threads) {
  polished_population out;
  out.p = population_malloc(c, 12, 6, 10, d, r, threads, 0);
  population_seed(*out.p, 5);
  population_shuffle(*out.p, c);
  population_sort(*out.p, c);
  out.indexes = polish_indexes_build(d, r);
  for (int32_t h = 0; h < out.p->team->hands(); ++h) {
    out.workspaces.push_back(polish_workspace_malloc(*out.indexes));
  }
  return out;
}

std::vector<std::vector<int32_t>> mappings(const population& p) {
  std::vector<std::vector<int32_t>> all;
  for (int32_t i = 0; i < p.size; ++i)
    all.push_back(p.members[static_cast<size_t>(i)]->perm->values);
  return all;
}

class ElitePolish : public testing::Test {
 protected:
  temp_dir dir;
  std::unique_ptr<graph> d = read_network(dir, "d.txt", 90, 400, 3);
  std::unique_ptr<graph> r = read_network(dir, "r.txt", 100, 450, 4);
  carrier c;
};

TEST_F(ElitePolish, EachMappingOnceAndNeverOneItHasSettled) {
  polished_population x = make(c, *d, *r, 3);
  population& p = *x.p;
  // Member 1 becomes a copy of member 0.
  p.members[1]->perm->values = p.members[0]->perm->values;
  p.members[1]->computed = 0;
  population_sort(p, c);
  polish_memory memory;
  const polish_options o;
  EXPECT_EQ(quality_polish_members(p, c, x.workspaces, o, 6, 0, 1, 9, memory), 5);
  EXPECT_EQ(memory.optima.size(), 5u);  // no budget: every polish ran to its end
  // A second round polishes only the members among the best six it has not
  // settled, and leaves the settled ones exactly as they are.
  int32_t unsettled = 0;
  std::vector<std::vector<int32_t>> settled;
  for (int32_t i = 0; i < 6; ++i) {
    const alignment& a = *p.members[static_cast<size_t>(i)];
    if (std::find(memory.optima.begin(), memory.optima.end(), alignment_fingerprint(a)) ==
        memory.optima.end()) {
      ++unsettled;
    } else {
      settled.push_back(a.perm->values);
    }
  }
  EXPECT_FALSE(settled.empty());
  EXPECT_EQ(quality_polish_members(p, c, x.workspaces, o, 6, 0, 2, 9, memory), unsettled);
  const std::vector<std::vector<int32_t>> after = mappings(p);
  for (const std::vector<int32_t>& s : settled) {
    EXPECT_NE(std::find(after.begin(), after.end(), s), after.end());
  }
}

TEST_F(ElitePolish, ABudgetLimitsTheEvaluationsAndTheSameHappensAtEveryThreadCount) {
  std::vector<std::vector<int32_t>> first;
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " hands");
    polished_population x = make(c, *d, *r, threads);
    polish_memory memory;
    const polish_options o;
    // Too small a budget for two full passes of one member: one member gets
    // an eighth of it, and a polish cut short settles nothing.
    EXPECT_EQ(quality_polish_members(*x.p, c, x.workspaces, o, 6, 800, 1, 9, memory), 1);
    int64_t evaluations = 0;
    for (const auto& w : x.workspaces) evaluations += w->report.evaluations;
    EXPECT_EQ(evaluations, 100);
    EXPECT_TRUE(memory.optima.empty());
    // A budget for several members: each polished within its share.
    const int64_t budget = elite_polish_budget(*d, *r, 6, 2000);
    ASSERT_GT(budget, 4 * 2 * 90 * (o.scan + o.votes + o.tries));
    for (const auto& w : x.workspaces) w->report = polish_report{};
    const int32_t polished =
        quality_polish_members(*x.p, c, x.workspaces, o, 6, budget, 2, 9, memory);
    EXPECT_GE(polished, 4);
    for (const auto& w : x.workspaces) {
      EXPECT_LE(w->report.evaluations, budget / std::max(polished, 8));
    }
    if (first.empty()) {
      first = mappings(*x.p);
    } else {
      EXPECT_EQ(mappings(*x.p), first);
    }
  }
}

}  // namespace

// Seeded members come out the same at every thread count, also when there
// are fewer of them than hands (each workspace is then used by one lane
// only; under the thread sanitizer two hands sharing one would be a race).
using SeedingThreads = ElitePolish;

TEST_F(SeedingThreads, FewerMembersThanHandsGiveTheSameMembers) {
  c.node_data = 1;
  c.node_sparse = true;
  similarity_rows& rows = c.node_rows;
  rows.rows = d->vertex_count;
  rows.cols = r->vertex_count;
  rows.start.assign(1, 0);
  stream draw = stream_for(9, 0, 0);
  for (int32_t u = 0; u < d->vertex_count; ++u) {
    for (int32_t v = u % 7; v < r->vertex_count; v += 7) {
      rows.col.push_back(v);
      rows.score.push_back(static_cast<float>((draw.next() >> 40) + 1) * 0x1.0p-24f);
    }
    rows.start.push_back(static_cast<int64_t>(rows.col.size()));
  }
  std::vector<std::vector<int32_t>> one;
  for (const int32_t threads : {1, 3, 8}) {
    // Repeated, since which hands take the members varies from run to run.
    for (int32_t repeat = 0; repeat < (threads == 1 ? 1 : 20); ++repeat) {
      polished_population pp = make(c, *d, *r, threads);
      candidate_lists lists;
      candidate_lists_build(c.node_rows, 16, *pp.p->team, lists);
      quality_seed_members(*pp.p, c, lists, 2, 11);
      if (threads == 1) {
        one = mappings(*pp.p);
      } else {
        ASSERT_EQ(mappings(*pp.p), one) << threads << " threads";
      }
    }
  }
}
