// The similarity spread from anchors: it finds the people of a network in a
// perturbed, renumbered copy from a tenth of them, holds the anchors, and
// does not depend on the number of hands.
#include "quality/anchor_similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/stop.h"
#include "reference_scorer.h"
#include "scoring/anchors.h"

using namespace kx;

namespace {

/// A network of n vertices in groups of 10 (most pairs within a group, as in
/// a school's classes) and `copy`, the same people renumbered by `truth`
/// with a sixth of the pairs dropped and every contact time changed by up
/// to half, so that only the pattern of who meets whom for how long is kept.
struct perturbed_pair {
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> copy;
  std::vector<int32_t> truth;
};

perturbed_pair make_pair(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  perturbed_pair out;
  out.truth.resize(static_cast<size_t>(n));
  std::iota(out.truth.begin(), out.truth.end(), 0);
  std::shuffle(out.truth.begin(), out.truth.end(), gen);
  std::map<std::pair<int32_t, int32_t>, float> minutes;
  for (int32_t k = 0; k < 6 * n; ++k) {
    const int32_t u = static_cast<int32_t>(gen() % static_cast<uint32_t>(n));
    const int32_t v = gen() % 4 == 0 ? static_cast<int32_t>(gen() % static_cast<uint32_t>(n))
                                     : u / 10 * 10 + static_cast<int32_t>(gen() % 10) % n;
    if (u == v || v >= n) continue;
    // Pair times spread over two orders of magnitude.
    minutes[{std::min(u, v), std::max(u, v)}] =
        static_cast<float>(1 + gen() % 10) * static_cast<float>(1 + gen() % 10);
  }
  std::vector<pair_events> first;
  std::vector<pair_events> second;
  for (const auto& [pair, m] : minutes) {
    first.push_back(pair_events{pair.first, pair.second, {{0.0f, 60.0f * m}}});
    if (gen() % 6 == 0) continue;
    const float changed = m * (0.5f + static_cast<float>(gen() % 1000) / 1000.0f);
    second.push_back(pair_events{out.truth[static_cast<size_t>(pair.first)],
                                 out.truth[static_cast<size_t>(pair.second)],
                                 {{1000.0f, 1000.0f + 60.0f * changed}}});
  }
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (int32_t i = 0; i < n; ++i) {
    // (Built up in place: `"a" + std::to_string(i)` trips a false
    // overlap warning of the compiler.)
    std::string x = "a";
    x += std::to_string(i);
    a.push_back(x);
    x[0] = 'b';
    b.push_back(x);
  }
  out.domain = make_graph(a, first);
  out.copy = make_graph(b, second);
  return out;
}

anchor_set every_tenth(const perturbed_pair& p) {
  anchor_set s;
  for (int32_t u = 3; u < p.domain->vertex_count; u += 10) {
    s.domain.push_back(u);
    s.range.push_back(p.truth[static_cast<size_t>(u)]);
  }
  s.by_range.resize(s.domain.size());
  std::iota(s.by_range.begin(), s.by_range.end(), 0);
  std::sort(s.by_range.begin(), s.by_range.end(), [&](int32_t x, int32_t y) {
    return s.range[static_cast<size_t>(x)] < s.range[static_cast<size_t>(y)];
  });
  return s;
}

TEST(AnchorSimilarity, SpreadsFromATenthOfThePeopleToMostOfTheRest) {
  const perturbed_pair p = make_pair(200, 5);
  const anchor_set anchors = every_tenth(p);
  worker_team team(1);
  anchor_rows rows;
  anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{}, team, rows);
  ASSERT_EQ(rows.rows, 200);
  int32_t first = 0;  // vertices whose best entry is their true partner
  int32_t unanchored = 0;
  for (int32_t u = 0; u < rows.rows; ++u) {
    const size_t at = static_cast<size_t>(u) * static_cast<size_t>(rows.k);
    if (anchor_holds(anchors, u)) {
      // An anchor has its image alone, at 1.
      EXPECT_EQ(rows.count[static_cast<size_t>(u)], 1);
      EXPECT_EQ(rows.col[at], anchor_image(anchors, u));
      EXPECT_EQ(rows.score[at], 1.0f);
      continue;
    }
    ++unanchored;
    const int32_t c = rows.count[static_cast<size_t>(u)];
    for (int32_t j = 0; j < c; ++j) {
      // Never an anchor's image, best first, in (0, 1].
      EXPECT_LT(anchor_preimage(anchors, rows.col[at + static_cast<size_t>(j)]), 0);
      EXPECT_GT(rows.score[at + static_cast<size_t>(j)], 0.0f);
      EXPECT_LE(rows.score[at + static_cast<size_t>(j)], 1.0f);
      if (j > 0) {
        EXPECT_LE(rows.score[at + static_cast<size_t>(j)], rows.score[at + j - 1]);
      }
    }
    if (c > 0 && rows.col[at] == p.truth[static_cast<size_t>(u)]) ++first;
  }
  // The first round alone (the anchors' own contacts) places few; the
  // rounds that spread the matches place most.
  EXPECT_GT(rows.kept_round, 0);
  EXPECT_GE(first, unanchored * 8 / 10) << first << " of " << unanchored;
}

TEST(AnchorSimilarity, TheSameRowsOnAnyNumberOfHandsAndWithAPrior) {
  const perturbed_pair p = make_pair(150, 8);
  const anchor_set anchors = every_tenth(p);
  anchor_rows one;
  {
    worker_team team(1);
    anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{}, team, one);
  }
  for (const int32_t hands : {2, 5}) {
    worker_team team(hands);
    anchor_rows many;
    anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{}, team, many);
    EXPECT_EQ(many.count, one.count);
    EXPECT_EQ(many.col, one.col);
    EXPECT_EQ(many.score, one.score);
    EXPECT_EQ(many.kept_round, one.kept_round);
  }
  // A prior that favours each vertex's true partner lifts it to the top of
  // every row that has it.
  struct favour {
    const std::vector<int32_t>* truth;
    static float at(const void* context, int32_t u, int32_t v) {
      const auto* f = static_cast<const favour*>(context);
      return (*f->truth)[static_cast<size_t>(u)] == v ? 1.0f : 0.0f;
    }
  };
  const favour f{&p.truth};
  worker_team team(3);
  anchor_rows lifted;
  anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{&f, &favour::at},
                    team, lifted);
  int32_t top = 0;
  int32_t listed = 0;
  for (int32_t u = 0; u < lifted.rows; ++u) {
    const size_t at = static_cast<size_t>(u) * static_cast<size_t>(lifted.k);
    const auto begin = lifted.col.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + lifted.count[static_cast<size_t>(u)];
    if (std::find(begin, end, p.truth[static_cast<size_t>(u)]) == end) continue;
    ++listed;
    top += *begin == p.truth[static_cast<size_t>(u)];
  }
  EXPECT_GT(listed, 100);
  EXPECT_GE(top, listed - 5);
}

TEST(AnchorSimilarity, AStopRequestKeepsTheFirstRoundWhole) {
  const perturbed_pair p = make_pair(120, 4);
  const anchor_set anchors = every_tenth(p);
  worker_team team(2);
  anchor_rows full;
  anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{}, team, full);
  ASSERT_GT(full.rounds_run, 1);
  anchor_options first_only = anchor_defaults();
  first_only.rounds = 1;
  anchor_rows first;
  anchor_similarity(*p.domain, *p.copy, anchors, first_only, anchor_prior{}, team, first);
  stop_request(2);
  anchor_rows stopped;
  anchor_similarity(*p.domain, *p.copy, anchors, anchor_defaults(), anchor_prior{}, team, stopped);
  stop_clear();
  EXPECT_EQ(stopped.rounds_run, 1);
  EXPECT_EQ(stopped.col, first.col);
  EXPECT_EQ(stopped.score, first.score);
}

TEST(AnchorSimilarity, NoAnchorsNoEvidence) {
  const perturbed_pair p = make_pair(40, 2);
  worker_team team(2);
  anchor_rows rows;
  anchor_similarity(*p.domain, *p.copy, anchor_set{}, anchor_defaults(), anchor_prior{}, team,
                    rows);
  EXPECT_EQ(std::count(rows.count.begin(), rows.count.end(), 0), 40);
}

}  // namespace
