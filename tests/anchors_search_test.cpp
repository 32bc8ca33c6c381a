// Known pairs held by every member of a population: shuffled, read from
// files, seeded from a similarity, bred and polished, on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/random.h"
#include "model/graph_read.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/population.h"
#include "search/population_read.h"
#include "search/quality_members.h"
#include "test_support.h"

using namespace kx;

namespace {

struct anchored_networks {
  temp_dir dir;
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  std::unique_ptr<carrier> context;
  anchor_set anchors;

  anchored_networks() {
    testing::internal::CaptureStdout();
    domain = graph_read(dir.write("d.txt", random_network_text(12, 40, 1, false)).c_str());
    range = graph_read(dir.write("r.txt", random_network_text(16, 50, 2, false)).c_str());
    testing::internal::GetCapturedStdout();
    context = carrier_create(*domain, *range, 3, 1.0f, nullptr);
    // Vertices are numbered in order of first appearance: v0 .. v11 and
    // v0 .. v15; v1, v4 and v9 are held on v15, v0 and v9.
    const std::string path = dir.write("anchors.txt", "v4 v0\nv1 v15\nv9 v9\n");
    anchors = anchors_read(*domain, *range, 0, path.c_str());
  }
};

/// Every member and every offspring slot that has been bred holds the
/// anchors.
void expect_held(const population& p, const anchor_set& a, const char* when) {
  for (int32_t i = 0; i < p.size; ++i) {
    ASSERT_TRUE(anchors_held(*p.members[static_cast<size_t>(i)]->perm, a))
        << when << ": member " << i;
  }
}

std::vector<std::vector<int32_t>> permutations_of(const population& p) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t i = 0; i < p.size; ++i) {
    out.push_back(p.members[static_cast<size_t>(i)]->perm->values);
  }
  return out;
}

}  // namespace

TEST(GeneticThreads, EveryMemberHoldsTheAnchorsAndSeededRunsMatchAtEveryThreadCount) {
  anchored_networks n;
  ASSERT_EQ(n.anchors.count(), 3);
  // A similarity that prefers other images for the anchored vertices, so
  // that seeding and polish would move them if they could.
  const int32_t nd = n.domain->vertex_count;
  const int32_t nr = n.range->vertex_count;
  std::vector<float> matrix(static_cast<size_t>(nd) * static_cast<size_t>(nr));
  for (int32_t u = 0; u < nd; ++u) {
    for (int32_t v = 0; v < nr; ++v) {
      matrix[static_cast<size_t>(u * nr + v)] = u == v ? 1.0f : 0.1f * static_cast<float>(v % 3);
    }
  }
  // Seeding reads the node scores for the vertices its lists leave over;
  // with alpha 1 they take no part in the score.
  n.context->node_data = 1;
  n.context->node_sparse = true;
  similarity_rows& rows = n.context->node_rows;
  rows.rows = nd;
  rows.cols = nr;
  rows.start.assign(1, 0);
  for (int32_t u = 0; u < nd; ++u) {
    for (int32_t v = 0; v < nr; ++v) {
      const float x = matrix[static_cast<size_t>(u * nr + v)];
      if (x == 0.0f) continue;
      rows.col.push_back(v);
      rows.score.push_back(x);
    }
    rows.start.push_back(static_cast<int64_t>(rows.col.size()));
  }
  const auto run = [&](const uint64_t* seed, int32_t threads) {
    auto p = population_malloc(*n.context, 12, 4, 8, *n.domain, *n.range, threads, 0);
    if (seed != nullptr) population_seed(*p, *seed);
    population_hold_anchors(*p, &n.anchors);
    population_shuffle(*p, *n.context);
    population_sort(*p, *n.context);
    expect_held(*p, n.anchors, "shuffled");
    candidate_lists c;
    candidate_lists_build(rows, 4, *p->team, c);
    quality_seed_members(*p, *n.context, c, 5, 77);
    expect_held(*p, n.anchors, "seeded");
    const std::unique_ptr<polish_indexes> ix = polish_indexes_build(*n.domain, *n.range);
    std::vector<std::unique_ptr<polish_workspace>> workspaces;
    for (int32_t h = 0; h < p->team->hands(); ++h)
      workspaces.push_back(polish_workspace_malloc(*ix));
    polish_options o;
    o.candidates = &c;
    polish_memory memory;
    std::vector<std::vector<std::vector<int32_t>>> history{permutations_of(*p)};
    for (int32_t g = 1; g <= 8; ++g) {
      population_step_roulette(*p, *n.context, g);
      expect_held(*p, n.anchors, "bred");
      if (g % 4 == 0) {
        quality_polish_members(*p, *n.context, workspaces, o, 4, 0, g, 77, memory);
        expect_held(*p, n.anchors, "polished");
      }
      history.push_back(permutations_of(*p));
    }
    return history;
  };
  const uint64_t seed = 5;
  const auto one = run(&seed, 1);
  EXPECT_NE(one.front(), one.back());  // the search did move
  for (const int32_t threads : {2, 3}) EXPECT_EQ(run(&seed, threads), one) << threads;
  kx_srand(3);
  run(nullptr, 1);
  run(nullptr, 3);
}

TEST(GeneticPopulationRead, MembersReadAreChangedToHoldTheAnchorsAndSaySo) {
  anchored_networks n;
  // The first file maps v4 onto v8 rather than v0; the second holds every
  // anchor already.
  n.dir.write("other.txt",
              "v0 v1\nv1 v15\nv2 v2\nv3 v3\nv4 v8\nv5 v5\nv6 v6\nv7 v7\nv8 v0\nv9 v9\n"
              "v10 v10\nv11 v11\n");
  n.dir.write("held.txt",
              "v0 v1\nv1 v15\nv2 v2\nv3 v3\nv4 v0\nv5 v5\nv6 v6\nv7 v7\nv8 v8\nv9 v9\n"
              "v10 v10\nv11 v11\n");
  const std::string list = n.dir.write("pop.txt", "other.txt\nheld.txt\n");
  std::unique_ptr<population> p;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p = population_read(*n.context, 4, 2, 1, *n.domain, *n.range, list.c_str(), 1, 0, uint64_t{9},
                      &n.anchors);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Changed 1 of the alignments read to hold the anchors.\n");
  expect_held(*p, n.anchors, "read");
}
