// Candidate lists from the sparse similarity and similarity-seeded members.
#include "quality/seeding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/random.h"
#include "scoring/carrier.h"
#include "scoring/similarity.h"

using namespace kx;

namespace {

std::vector<float> random_matrix(int32_t rows, int32_t cols, uint64_t seed) {
  kx::stream rng = kx::stream_for(seed, 0, 0);
  std::vector<float> m(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  // Few distinct values, so that ties (and zeros) are common.
  for (float& x : m) x = static_cast<float>(rng.next() % 8) / 8.0f;
  return m;
}

/// The entries of a rows x cols matrix that are not 0, held sparse.
kx::similarity_rows sparse_of(const std::vector<float>& m, int32_t rows, int32_t cols) {
  kx::similarity_rows s;
  s.rows = rows;
  s.cols = cols;
  s.start.push_back(0);
  for (int32_t u = 0; u < rows; ++u) {
    for (int32_t v = 0; v < cols; ++v) {
      const float x = m[static_cast<size_t>(u * cols + v)];
      if (x != 0.0f) {
        s.col.push_back(v);
        s.score.push_back(x);
      }
    }
    s.start.push_back(static_cast<int64_t>(s.col.size()));
  }
  return s;
}

/// A carrier holding `m` sparse, as the runs that seed members hold it.
kx::carrier sparse_carrier(const std::vector<float>& m, int32_t rows, int32_t cols) {
  kx::carrier c;
  c.node_data = 1;
  c.node_sparse = true;
  c.node_rows = sparse_of(m, rows, cols);
  return c;
}

TEST(CandidateLists, BestPositiveColumnsFirstTiesToTheSmallerColumn) {
  const int32_t rows = 13;
  const int32_t cols = 9;
  std::vector<float> m = random_matrix(rows, cols, 1);
  m[3] = std::numeric_limits<float>::quiet_NaN();  // no similarity, never a candidate
  const kx::similarity_rows s = sparse_of(m, rows, cols);
  for (int32_t threads : {1, 4}) {
    kx::worker_team team(threads);
    for (int32_t k : {1, 4, 9, 20}) {
      kx::candidate_lists c;
      kx::candidate_lists_build(s, k, team, c);
      ASSERT_EQ(c.k, std::min(k, cols));
      for (int32_t u = 0; u < rows; ++u) {
        std::vector<int32_t> order;
        for (int32_t v = 0; v < cols; ++v) {
          if (m[static_cast<size_t>(u * cols + v)] > 0.0f) order.push_back(v);
        }
        const auto value = [&](int32_t v) { return m[static_cast<size_t>(u * cols + v)]; };
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return value(a) > value(b); });
        const int32_t length = std::min(c.k, static_cast<int32_t>(order.size()));
        ASSERT_EQ(c.length[static_cast<size_t>(u)], length) << "row " << u << " k " << k;
        for (int32_t j = 0; j < c.k; ++j) {
          const int32_t want = j < length ? order[static_cast<size_t>(j)] : -1;
          EXPECT_EQ(c.col[static_cast<size_t>(u * c.k + j)], want)
              << "row " << u << " k " << k << " place " << j;
          EXPECT_EQ(c.score[static_cast<size_t>(u * c.k + j)], want >= 0 ? value(want) : 0.0f);
        }
      }
    }
  }
}

/// True when perm is a permutation of 0 .. n-1.
bool is_permutation_of_range(const permutation& p, int32_t n) {
  std::vector<int32_t> s = p.values;
  std::sort(s.begin(), s.end());
  for (int32_t i = 0; i < n; ++i) {
    if (s[static_cast<size_t>(i)] != i) return false;
  }
  return static_cast<int32_t>(s.size()) == n && p.degree == n;
}

struct member_case {
  int32_t rows;
  int32_t cols;
  int32_t k;  // small k leaves vertices to the fallback draws
  float noise;
};

TEST(Seeding, MembersAreValidDistinctAndRepeatUnderOneStream) {
  const member_case cases[] = {
      {50, 70, 8, 0.2f}, {40, 40, 2, 0.2f}, {40, 40, 1, 0.0f}, {30, 90, 3, 0.5f}, {1, 5, 1, 0.0f}};
  for (const member_case& mc : cases) {
    SCOPED_TRACE(std::to_string(mc.rows) + " x " + std::to_string(mc.cols) + " k " +
                 std::to_string(mc.k));
    const std::vector<float> m = random_matrix(mc.rows, mc.cols, 2);
    const kx::carrier node = sparse_carrier(m, mc.rows, mc.cols);
    kx::candidate_lists c;
    kx::worker_team team(2);
    kx::candidate_lists_build(node.node_rows, mc.k, team, c);
    kx::seeding_workspace w;
    kx::seeding_workspace_init(w, c);
    kx::seeding_options o;
    o.noise = mc.noise;
    std::set<std::vector<int32_t>> seen;
    for (uint64_t member = 0; member < 12; ++member) {
      permutation p;
      p.values.assign(static_cast<size_t>(mc.cols), -1);
      p.degree = mc.cols;
      kx::stream rng = kx::stream_for(9, 1, member);
      kx::seed_permutation(p, c, node, o, w, rng);
      ASSERT_TRUE(is_permutation_of_range(p, mc.cols));
      seen.insert(p.values);
      permutation q = p;
      kx::stream again = kx::stream_for(9, 1, member);
      kx::seed_permutation(q, c, node, o, w, again);
      EXPECT_EQ(q.values, p.values);
    }
    // Members differ (by the noise, the fallback draws or the tail order),
    // except in the one-row case, whose 24 tail orders 12 draws may repeat.
    if (mc.rows > 1) {
      EXPECT_EQ(seen.size(), 12u);
    }
  }
}

TEST(Seeding, PlainGreedyFindsAClearMatchingAndNoiseLetsItVary) {
  // Row u's true column stands out (1.0); the rest are at most 0.5.
  const int32_t n = 60;
  const int32_t nr = 64;
  std::vector<int32_t> truth(static_cast<size_t>(nr));
  std::iota(truth.begin(), truth.end(), 0);
  kx::stream rng = kx::stream_for(3, 0, 0);
  for (int32_t i = nr - 1; i > 0; --i)
    std::swap(truth[static_cast<size_t>(i)], truth[rng.next() % static_cast<uint64_t>(i + 1)]);
  std::vector<float> m = random_matrix(n, nr, 4);
  for (float& x : m) x *= 0.5f;
  for (int32_t u = 0; u < n; ++u)
    m[static_cast<size_t>(u * nr + truth[static_cast<size_t>(u)])] = 1.0f;
  const kx::carrier node = sparse_carrier(m, n, nr);
  kx::candidate_lists c;
  kx::worker_team team(1);
  kx::candidate_lists_build(node.node_rows, 6, team, c);
  kx::seeding_workspace w;
  kx::seeding_workspace_init(w, c);
  permutation p;
  p.values.assign(static_cast<size_t>(nr), -1);
  p.degree = nr;
  kx::seeding_options o;
  o.noise = 0.0f;
  kx::stream s = kx::stream_for(1, 0, 0);
  kx::seed_permutation(p, c, node, o, w, s);
  for (int32_t u = 0; u < n; ++u)
    EXPECT_EQ(p.values[static_cast<size_t>(u)], truth[static_cast<size_t>(u)]);
  // The tail holds exactly the four unused range vertices.
  std::vector<int32_t> tail(p.values.begin() + n, p.values.end());
  std::vector<int32_t> unused(truth.begin() + n, truth.end());
  std::sort(tail.begin(), tail.end());
  std::sort(unused.begin(), unused.end());
  EXPECT_EQ(tail, unused);

  // Known pairs are held before anything is matched, against the matrix:
  // row 0 takes row 1's true column, row 5 an unused column; the rows
  // whose true columns they take go elsewhere, the others keep theirs.
  kx::anchor_set anchors;
  anchors.domain = {0, 5};
  anchors.range = {truth[1], truth[static_cast<size_t>(n)]};
  anchors.by_range =
      anchors.range[0] < anchors.range[1] ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{1, 0};
  o.anchors = &anchors;
  for (const float noise : {0.0f, 0.2f}) {
    o.noise = noise;
    kx::seed_permutation(p, c, node, o, w, s);
    EXPECT_TRUE(is_permutation_of_range(p, nr));
    EXPECT_EQ(p.values[0], truth[1]);
    EXPECT_EQ(p.values[5], truth[static_cast<size_t>(n)]);
    if (noise == 0.0f) {
      for (int32_t u = 2; u < n; ++u) {
        if (u != 5) {
          EXPECT_EQ(p.values[static_cast<size_t>(u)], truth[static_cast<size_t>(u)]);
        }
      }
    }
  }
  o.anchors = nullptr;

  // Noise large enough to upset a 2:1 margin moves some vertices.
  o.noise = 0.9f;
  kx::seed_permutation(p, c, node, o, w, s);
  int32_t same = 0;
  for (int32_t u = 0; u < n; ++u)
    same += p.values[static_cast<size_t>(u)] == truth[static_cast<size_t>(u)];
  EXPECT_LT(same, n);
  EXPECT_GT(same, n / 2);
}

}  // namespace
