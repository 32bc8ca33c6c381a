// The polish: incremental bookkeeping against a from-scratch count, the
// reference scorer's last word, determinism under a stream, and that it
// finds its way back to a planted mapping.
#include "quality/polish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/random.h"
#include "base/stop.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "quality/anneal.h"
#include "reference_scorer.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/duration.h"
#include "scoring/scoring.h"

using namespace kx;

namespace {

int32_t below(kx::stream& rng, int32_t n) {
  return static_cast<int32_t>(rng.next() % static_cast<uint64_t>(n));
}

/// Random disjoint, non-touching intervals on a coarse grid (so that lists
/// of different pairs often share starts and ends, the sweep's tie cases).
std::vector<std::pair<float, float>> random_events(kx::stream& rng) {
  std::vector<std::pair<float, float>> ev;
  const int32_t count = 1 + below(rng, 4);
  float t = static_cast<float>(below(rng, 8)) * 10.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float len = static_cast<float>(1 + below(rng, 5)) * 10.0f;
    ev.emplace_back(t, t + len);
    t += len + static_cast<float>(1 + below(rng, 6)) * 10.0f;
  }
  return ev;
}

/// n vertices, about `pairs` distinct random pairs.
std::unique_ptr<graph> random_network(int32_t n, int32_t pairs, const char* prefix,
                                      kx::stream& rng) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = prefix;
    name += std::to_string(i);
    names.push_back(name);
  }
  std::vector<pair_events> list;
  std::map<std::pair<int32_t, int32_t>, bool> seen;
  for (int32_t k = 0; k < pairs; ++k) {
    const int32_t u = below(rng, n);
    const int32_t v = below(rng, n);
    if (u == v || seen[{std::min(u, v), std::max(u, v)}]) continue;
    seen[{std::min(u, v), std::max(u, v)}] = true;
    list.push_back(pair_events{u, v, random_events(rng)});
  }
  return make_graph(names, list);
}

/// Every vertex pair's event list, by (smaller, larger) vertex.
std::map<std::pair<int32_t, int32_t>, const dymatelt*> pair_lists(const graph& g) {
  std::map<std::pair<int32_t, int32_t>, const dymatelt*> m;
  const spmat& A = g.adjacency;
  for (int32_t r = 0; r < A.rows; ++r) {
    for (int32_t p = A.row_start[static_cast<size_t>(r)];
         p < A.row_start[static_cast<size_t>(r)] + A.row_length[static_cast<size_t>(r)]; ++p) {
      const int32_t c = A.col_index[static_cast<size_t>(p)];
      m[{std::min(r, c), std::max(r, c)}] = &A.values[static_cast<size_t>(p)];
    }
  }
  return m;
}

/// The totals of a mapping counted pair by pair over all pairs of domain
/// vertices, apart from the polish's own neighbour lists.
kx::polish_totals brute_force(const graph& domain, const graph& range,
                              const std::vector<int32_t>& perm, const carrier& c) {
  const auto dl = pair_lists(domain);
  const auto rl = pair_lists(range);
  kx::polish_totals t;
  const int32_t nd = domain.vertex_count;
  for (int32_t i = 0; i < nd; ++i) {
    for (int32_t j = i + 1; j < nd; ++j) {
      const int32_t x = perm[static_cast<size_t>(i)];
      const int32_t y = perm[static_cast<size_t>(j)];
      const auto d = dl.find({i, j});
      const auto r = rl.find({std::min(x, y), std::max(x, y)});
      const dymatelt* D = d != dl.end() ? d->second : nullptr;
      const dymatelt* L = r != rl.end() ? r->second : nullptr;
      if (D == nullptr && L == nullptr) continue;
      float overlap = 0.0f;
      float exclusive = 0.0f;
      conserved_duration(L ? L->len : 0, L ? L->start.data() : nullptr, L ? L->end.data() : nullptr,
                         D ? D->len : 0, D ? D->start.data() : nullptr, D ? D->end.data() : nullptr,
                         &overlap, &exclusive);
      t.composite += 1;
      if (D != nullptr && L != nullptr) t.conserved += 1;
      t.conserved_time += overlap;
      t.nonconserved_time += exclusive;
    }
  }
  if (c.node_data != 0) {
    for (int32_t i = 0; i < nd; ++i) {
      t.node_sum += c.node_scores[static_cast<size_t>(i) * static_cast<size_t>(range.vertex_count) +
                                  static_cast<size_t>(perm[static_cast<size_t>(i)])];
    }
  }
  return t;
}

void expect_totals_near(const kx::polish_totals& got, const kx::polish_totals& want,
                        const char* what) {
  EXPECT_EQ(got.conserved, want.conserved) << what;
  EXPECT_EQ(got.composite, want.composite) << what;
  EXPECT_NEAR(got.conserved_time, want.conserved_time,
              1e-9 * (1.0 + std::fabs(want.conserved_time)))
      << what;
  EXPECT_NEAR(got.nonconserved_time, want.nonconserved_time,
              1e-9 * (1.0 + std::fabs(want.nonconserved_time)))
      << what;
  EXPECT_NEAR(got.node_sum, want.node_sum, 1e-9 * (1.0 + std::fabs(want.node_sum))) << what;
}

/// The current totals of a workspace (running sums with their carries).
kx::polish_totals running(const kx::polish_workspace& w) {
  kx::polish_totals t = w.totals;
  t.conserved_time += w.conserved_time_carry;
  t.nonconserved_time += w.nonconserved_time_carry;
  return t;
}

struct fixture {
  std::unique_ptr<graph> domain, range;
  std::unique_ptr<alignment> a;
  std::unique_ptr<carrier> c;
  std::unique_ptr<compute_aux_space> space;
  std::unique_ptr<kx::polish_indexes> ix;
  std::unique_ptr<kx::polish_workspace> w;
};

/// A workspace for `domain` onto `range` over indexes kept in `ix`.
std::unique_ptr<kx::polish_workspace> workspace(const graph& domain, const graph& range,
                                                std::unique_ptr<kx::polish_indexes>& ix) {
  ix = kx::polish_indexes_build(domain, range);
  return kx::polish_workspace_malloc(*ix);
}

fixture make_fixture(int32_t nd, int32_t nr, int32_t measure, bool node, uint64_t seed) {
  kx::stream rng = kx::stream_for(seed, 1, 2);
  fixture f;
  f.domain = random_network(nd, nd * 3, "d", rng);
  f.range = random_network(nr, nr * 3, "r", rng);
  f.a = alignment_calloc(*f.domain, *f.range);
  auto& v = f.a->perm->values;
  for (int32_t i = nr - 1; i > 0; --i)
    std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(below(rng, i + 1))]);
  f.c = std::make_unique<carrier>();
  f.c->measure = measure;
  if (node) {
    f.c->node_data = 1;
    f.c->alpha = 0.6f;
    f.c->node_scores.resize(static_cast<size_t>(nd) * static_cast<size_t>(nr));
    for (float& s : f.c->node_scores) s = static_cast<float>(below(rng, 1000)) / 997.0f;
  }
  f.space = compute_aux_space_malloc(*f.domain, *f.range);
  f.w = workspace(*f.domain, *f.range, f.ix);
  return f;
}

struct bookkeeping_case {
  int32_t measure;
  bool node;
  int32_t nd;
  int32_t nr;
};

TEST(PolishBookkeeping, RandomMovesKeepExactTotalsForEveryMeasure) {
  const bookkeeping_case cases[] = {
      {0, false, 30, 40}, {1, false, 30, 40}, {2, false, 30, 40}, {3, false, 30, 40},
      {3, true, 30, 40},  {1, true, 25, 25},  {3, false, 25, 25}, {2, true, 12, 60},
  };
  for (const bookkeeping_case& k : cases) {
    SCOPED_TRACE("measure " + std::to_string(k.measure) + (k.node ? " with node scores" : "") +
                 ", " + std::to_string(k.nd) + " onto " + std::to_string(k.nr));
    fixture f = make_fixture(k.nd, k.nr, k.measure, k.node, 100 + static_cast<uint64_t>(k.measure));
    kx::polish_workspace& w = *f.w;
    kx::polish_begin(w, *f.a, *f.c);
    expect_totals_near(running(w), brute_force(*f.domain, *f.range, f.a->perm->values, *f.c),
                       "start");
    kx::stream rng = kx::stream_for(7, 7, static_cast<uint64_t>(k.measure));
    for (int32_t step = 0; step < 1500; ++step) {
      kx::polish_move m;
      m.u = below(rng, k.nd);
      const int32_t z = below(rng, k.nr);
      if (z == f.a->perm->values[static_cast<size_t>(m.u)]) continue;
      const auto slot = std::find(f.a->perm->values.begin(), f.a->perm->values.end(), z) -
                        f.a->perm->values.begin();
      m.target_is_range = slot >= k.nd ? 1 : 0;
      m.v = m.target_is_range != 0 ? z : static_cast<int32_t>(slot);
      const kx::polish_delta d = kx::polish_evaluate(w, m);
      kx::polish_apply(w, m, d);
      // The score the move promised is the score of the new state.
      ASSERT_NEAR(d.score, kx::polish_score_of(w, kx::polish_recount(w)), 1e-12);
      if (step % 50 == 0) {
        expect_totals_near(running(w), brute_force(*f.domain, *f.range, f.a->perm->values, *f.c),
                           ("step " + std::to_string(step)).c_str());
        if (::testing::Test::HasFailure()) return;
      }
    }
    // The reference scorer sees the same counts and, up to its float sums,
    // the same times and score.
    const kx::polish_totals t = running(w);
    alignment_compute(*f.a, *f.c, *f.space);
    EXPECT_EQ(f.a->conserved_edges, t.conserved);
    EXPECT_EQ(f.a->composite_edges, t.composite);
    EXPECT_EQ(f.a->induced_edges, t.conserved + t.composite - f.domain->edge_count);
    EXPECT_NEAR(f.a->conserved_time, t.conserved_time, 1e-5 * (1.0 + t.conserved_time));
    EXPECT_NEAR(f.a->nonconserved_time, t.nonconserved_time, 1e-5 * (1.0 + t.nonconserved_time));
    EXPECT_NEAR(f.a->score, w.score, 1e-5);
  }
}

TEST(Polish, NeverLowersTheReferenceScoreAndRepeatsUnderOneStream) {
  for (int32_t measure = 0; measure < 4; ++measure) {
    SCOPED_TRACE("measure " + std::to_string(measure));
    fixture f = make_fixture(40, 50, measure, measure == 3, 300);
    const std::vector<int32_t> start = f.a->perm->values;
    kx::polish_options o;
    kx::stream rng = kx::stream_for(5, 0, 0);
    const int64_t accepted = kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
    const kx::polish_report first = f.w->report;
    EXPECT_GE(first.score_after, first.score_before);
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(first.restored, 0);
    EXPECT_EQ(f.a->score, first.score_after);
    const std::vector<int32_t> result = f.a->perm->values;
    std::vector<int32_t> sorted = result;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(sorted.size());
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);

    f.a->perm->values = start;
    kx::stream again = kx::stream_for(5, 0, 0);
    EXPECT_EQ(kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, again, o), accepted);
    EXPECT_EQ(f.a->perm->values, result);
    EXPECT_EQ(f.w->report.evaluations, first.evaluations);

    f.a->perm->values = start;
    kx::stream other = kx::stream_for(6, 0, 0);
    kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, other, o);
    EXPECT_NE(f.a->perm->values, result);
  }
}

TEST(Polish, BudgetsStopTheSearch) {
  fixture f = make_fixture(40, 50, 3, false, 301);
  kx::polish_options o;
  o.max_evaluations = 25;
  kx::stream rng = kx::stream_for(1, 0, 0);
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
  EXPECT_EQ(f.w->report.evaluations, 25);
  o.max_evaluations = 0;
  o.max_passes = 1;
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
  EXPECT_EQ(f.w->report.passes, 1);
}

/// A domain, the range as the domain renumbered by `truth`, and a start: the
/// true mapping with every `step`-th vertex moved on to the next of them.
struct planted {
  std::unique_ptr<graph> domain, range;
  std::vector<int32_t> truth;
  std::unique_ptr<alignment> a;
};

planted plant(int32_t n, int32_t pairs, int32_t step, uint64_t seed) {
  kx::stream rng = kx::stream_for(seed, 0, 0);
  planted p;
  p.domain = random_network(n, pairs, "v", rng);
  p.truth.resize(static_cast<size_t>(n));
  std::iota(p.truth.begin(), p.truth.end(), 0);
  for (int32_t i = n - 1; i > 0; --i)
    std::swap(p.truth[static_cast<size_t>(i)], p.truth[static_cast<size_t>(below(rng, i + 1))]);
  std::vector<pair_events> pairs_of;
  const spmat& A = p.domain->adjacency;
  for (int32_t r = 0; r < A.rows; ++r) {
    for (int32_t q = A.row_start[static_cast<size_t>(r)];
         q < A.row_start[static_cast<size_t>(r)] + A.row_length[static_cast<size_t>(r)]; ++q) {
      const dymatelt& e = A.values[static_cast<size_t>(q)];
      pair_events pe{p.truth[static_cast<size_t>(r)],
                     p.truth[static_cast<size_t>(A.col_index[static_cast<size_t>(q)])],
                     {}};
      for (int32_t k = 0; k < e.len; ++k)
        pe.events.emplace_back(e.start[static_cast<size_t>(k)], e.end[static_cast<size_t>(k)]);
      pairs_of.push_back(pe);
    }
  }
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = "w";
    name += std::to_string(i);
    names.push_back(name);
  }
  p.range = make_graph(names, pairs_of);
  p.a = alignment_calloc(*p.domain, *p.range);
  p.a->perm->values = p.truth;
  std::vector<int32_t> moved;
  for (int32_t i = 0; i < n; i += step) moved.push_back(i);
  for (size_t i = 0; i < moved.size(); ++i) {
    std::swap(p.a->perm->values[static_cast<size_t>(moved[i])],
              p.a->perm->values[static_cast<size_t>(moved[(i + 1) % moved.size()])]);
  }
  return p;
}

// With no random moves at all, the range vertices that the images of a
// vertex's neighbours point to (the votes) find the planted mapping again;
// after the first pass only the vertices around applied moves are tried, so
// the fixes that wait on a neighbour's fix are found only if the vertices
// around each move are marked for the next pass.
TEST(Polish, VotesAndTheVerticesAroundMovesFindAPlantedMapping) {
  for (const int32_t step : {3, 5}) {
    SCOPED_TRACE("every " + std::to_string(step) + "th vertex moved");
    planted p = plant(200, 600, step, 12);
    carrier c;
    c.measure = 2;
    std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*p.domain, *p.range);
    std::unique_ptr<kx::polish_indexes> ix;
    std::unique_ptr<kx::polish_workspace> w = workspace(*p.domain, *p.range, ix);
    kx::polish_options o;
    o.tries = 0;
    o.full_passes = 1;
    kx::stream rng = kx::stream_for(4, 0, 0);
    kx::alignment_polish(*p.a, c, *space, *w, rng, o);
    EXPECT_EQ(p.a->perm->values, p.truth);
    EXPECT_GT(w->report.passes, 2);
    EXPECT_EQ(w->report.exhausted, 0);
    // The later passes tried fewer vertices than the full one.
    EXPECT_LT(w->report.evaluations, static_cast<int64_t>(w->report.passes) * 200 * o.votes);
  }
}

TEST(Polish, AStopRequestEndsItWithinTheNextMovesAndKeepsWhatItGained) {
  fixture f = make_fixture(150, 180, 3, false, 302);
  kx::polish_options o;
  kx::stream rng = kx::stream_for(2, 0, 0);
  ASSERT_TRUE(kx::stop_request(SIGINT));
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
  kx::stop_clear();
  EXPECT_LE(f.w->report.evaluations, 256);
  EXPECT_GE(f.w->report.score_after, f.w->report.score_before);
  EXPECT_EQ(f.a->score, f.w->report.score_after);
  // Without the request the same start goes much further.
  kx::stream again = kx::stream_for(2, 0, 0);
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, again, o);
  EXPECT_GT(f.w->report.evaluations, 1000);
}

TEST(Polish, FindsItsWayBackToAPlantedMapping) {
  // The range is the domain with its vertices renumbered; the start is the
  // true mapping with a fifth of the vertices shuffled among themselves.
  kx::stream rng = kx::stream_for(11, 0, 0);
  const int32_t n = 60;
  std::unique_ptr<graph> domain = random_network(n, 4 * n, "v", rng);
  std::vector<int32_t> truth(static_cast<size_t>(n));
  std::iota(truth.begin(), truth.end(), 0);
  for (int32_t i = n - 1; i > 0; --i)
    std::swap(truth[static_cast<size_t>(i)], truth[static_cast<size_t>(below(rng, i + 1))]);
  std::vector<pair_events> pairs;
  const spmat& A = domain->adjacency;
  for (int32_t r = 0; r < A.rows; ++r) {
    for (int32_t p = A.row_start[static_cast<size_t>(r)];
         p < A.row_start[static_cast<size_t>(r)] + A.row_length[static_cast<size_t>(r)]; ++p) {
      const dymatelt& e = A.values[static_cast<size_t>(p)];
      pair_events pe{truth[static_cast<size_t>(r)],
                     truth[static_cast<size_t>(A.col_index[static_cast<size_t>(p)])],
                     {}};
      for (int32_t k = 0; k < e.len; ++k)
        pe.events.emplace_back(e.start[static_cast<size_t>(k)], e.end[static_cast<size_t>(k)]);
      pairs.push_back(pe);
    }
  }
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = "w";
    name += std::to_string(i);
    names.push_back(name);
  }
  std::unique_ptr<graph> range = make_graph(names, pairs);
  std::unique_ptr<alignment> a = alignment_calloc(*domain, *range);
  a->perm->values = truth;
  std::vector<int32_t> moved;
  for (int32_t i = 0; i < n; i += 5) moved.push_back(i);
  for (size_t i = 0; i < moved.size(); ++i) {
    std::swap(a->perm->values[static_cast<size_t>(moved[i])],
              a->perm->values[static_cast<size_t>(moved[(i + 1) % moved.size()])]);
  }
  carrier c;
  c.measure = 3;
  std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*domain, *range);
  std::unique_ptr<kx::polish_indexes> ix;
  std::unique_ptr<kx::polish_workspace> w = workspace(*domain, *range, ix);
  kx::polish_options o;
  o.tries = 6;
  kx::stream prng = kx::stream_for(3, 0, 0);
  kx::alignment_polish(*a, c, *space, *w, prng, o);
  EXPECT_EQ(a->perm->values, truth);
  EXPECT_FLOAT_EQ(a->score, 1.0f);
}

TEST(Polish, NeverMovesNorDisplacesAnAnchoredVertex) {
  // The planted mapping with a fifth of the vertices shuffled, as above;
  // three of the shuffled vertices are anchored where they stand, so that
  // the polish would move them back if it could (it does without anchors).
  kx::stream rng = kx::stream_for(11, 0, 0);
  const int32_t n = 60;
  std::unique_ptr<graph> domain = random_network(n, 4 * n, "v", rng);
  std::vector<int32_t> truth(static_cast<size_t>(n));
  std::iota(truth.begin(), truth.end(), 0);
  for (int32_t i = n - 1; i > 0; --i)
    std::swap(truth[static_cast<size_t>(i)], truth[static_cast<size_t>(below(rng, i + 1))]);
  std::vector<pair_events> pairs;
  for_each_entry(domain->adjacency, [&](int32_t u, int32_t v, const dymatelt& e) {
    pair_events pe{truth[static_cast<size_t>(u)], truth[static_cast<size_t>(v)], {}};
    for (int32_t k = 0; k < e.len; ++k)
      pe.events.emplace_back(e.start[static_cast<size_t>(k)], e.end[static_cast<size_t>(k)]);
    pairs.push_back(pe);
  });
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = "w";
    name += std::to_string(i);
    names.push_back(name);
  }
  std::unique_ptr<graph> range = make_graph(names, pairs);
  std::vector<int32_t> start = truth;
  std::vector<int32_t> moved;
  for (int32_t i = 0; i < n; i += 5) moved.push_back(i);
  for (size_t i = 0; i < moved.size(); ++i) {
    std::swap(start[static_cast<size_t>(moved[i])],
              start[static_cast<size_t>(moved[(i + 1) % moved.size()])]);
  }
  anchor_set anchors;
  for (const int32_t u : {moved[1], moved[4], moved[7]}) {
    ASSERT_NE(start[static_cast<size_t>(u)], truth[static_cast<size_t>(u)]);
    anchors.domain.push_back(u);
    anchors.range.push_back(start[static_cast<size_t>(u)]);
  }
  anchors.by_range = {0, 1, 2};
  std::sort(anchors.by_range.begin(), anchors.by_range.end(), [&](int32_t x, int32_t y) {
    return anchors.range[static_cast<size_t>(x)] < anchors.range[static_cast<size_t>(y)];
  });
  carrier c;
  c.measure = 3;
  std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*domain, *range);
  std::unique_ptr<kx::polish_indexes> ix;
  std::unique_ptr<kx::polish_workspace> w = workspace(*domain, *range, ix);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "anchored" : "free");
    std::unique_ptr<alignment> a = alignment_calloc(*domain, *range);
    a->perm->values = start;
    kx::polish_options o;
    o.tries = 6;
    o.anchors = held ? &anchors : nullptr;
    kx::stream prng = kx::stream_for(3, 0, 0);
    kx::alignment_polish(*a, c, *space, *w, prng, o);
    int32_t kept = 0;
    for (size_t i = 0; i < anchors.domain.size(); ++i) {
      kept += a->perm->values[static_cast<size_t>(anchors.domain[i])] == anchors.range[i];
    }
    EXPECT_EQ(kept, held ? 3 : 0);
    // The vertices that are not anchored still find their way back.
    int32_t right = 0;
    for (int32_t u = 0; u < n; ++u) {
      right += a->perm->values[static_cast<size_t>(u)] == truth[static_cast<size_t>(u)];
    }
    EXPECT_GE(right, n - 6) << "kept " << kept << " right " << right;
  }
}

TEST(Polish, AnnealingTakesWorseMovesYetNeverLosesGround) {
  fixture f = make_fixture(40, 50, 2, false, 302);
  const std::vector<int32_t> start = f.a->perm->values;
  kx::polish_options o;
  kx::stream rng = kx::stream_for(2, 0, 0);
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
  const int64_t climbing = f.w->report.accepted;
  f.a->perm->values = start;
  o.temperature = 0.05;
  o.cooling = 0.5;
  rng = kx::stream_for(2, 0, 0);
  kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o);
  EXPECT_GT(f.w->report.accepted, climbing + 100);  // many moves that lost
  EXPECT_GE(f.w->report.score_after, f.w->report.score_before);
  EXPECT_EQ(f.w->report.restored, 0);
}

TEST(Polish, AnUndefinedReferenceScoreLeavesTheMappingAlone) {
  // No domain pairs: EC divides by zero, so the reference score is NaN
  // before and after; nothing it cannot vouch for is kept.
  kx::stream rng = kx::stream_for(4, 0, 0);
  std::unique_ptr<graph> domain = make_graph({"a", "b", "c", "d"}, {});
  std::unique_ptr<graph> range = random_network(8, 20, "r", rng);
  std::unique_ptr<alignment> a = alignment_calloc(*domain, *range);
  std::reverse(a->perm->values.begin(), a->perm->values.end());
  const std::vector<int32_t> start = a->perm->values;
  carrier c;
  c.measure = 0;
  c.node_data = 1;
  c.alpha = 0.5f;
  c.node_scores.assign(4 * 8, 0.0f);
  c.node_scores[0] = 1.0f;  // a polish on the node score alone would move vertex a
  std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*domain, *range);
  std::unique_ptr<kx::polish_indexes> ix;
  std::unique_ptr<kx::polish_workspace> w = workspace(*domain, *range, ix);
  kx::polish_options o;
  o.p_structural = 0.0f;
  EXPECT_EQ(kx::alignment_polish(*a, c, *space, *w, rng, o), 0);
  EXPECT_EQ(w->report.restored, 1);
  EXPECT_EQ(a->perm->values, start);
}

// The polish scores its exact double-precision totals by the scorer's own
// rule: on the same mapping the two agree up to the rounding of the float
// sums, in the special cases too (zero denominators, infinite node scores,
// alpha 1). A copy of the rule that drifted in one of them shows here.
TEST(PolishScore, TheSameRuleAsTheScorerInEveryCase) {
  const float inf = std::numeric_limits<float>::infinity();
  struct score_case {
    const char* name;
    int32_t measure;
    float alpha;    // node scores are used when alpha < 2
    float planted;  // node score of domain vertex 0 against every range vertex
    bool edgeless_domain;
  };
  const score_case cases[] = {
      {"EC", 0, 2.0f, 0.0f, false},
      {"ICS", 1, 2.0f, 0.0f, false},
      {"S3", 2, 2.0f, 0.0f, false},
      {"DS3", 3, 2.0f, 0.0f, false},
      {"DS3 blended", 3, 0.6f, 0.5f, false},
      {"S3, alpha 1, an infinite node score", 2, 1.0f, inf, false},
      {"S3, alpha 0.5, an infinite node score", 2, 0.5f, inf, false},
      {"EC of a domain without edges", 0, 2.0f, 0.0f, true},
      {"EC of a domain without edges, blended", 0, 0.5f, 0.5f, true},
  };
  for (const score_case& k : cases) {
    SCOPED_TRACE(k.name);
    fixture f = make_fixture(20, 30, k.measure, k.alpha < 2.0f, 500);
    if (k.edgeless_domain) {
      std::vector<std::string> names;
      for (int32_t i = 0; i < 20; ++i) {
        std::string name = "e";
        name += std::to_string(i);
        names.push_back(name);
      }
      f.domain = make_graph(names, {});
      f.a = alignment_calloc(*f.domain, *f.range);
      f.space = compute_aux_space_malloc(*f.domain, *f.range);
      f.w = workspace(*f.domain, *f.range, f.ix);
    }
    if (k.alpha < 2.0f) {
      f.c->alpha = k.alpha;
      for (int32_t r = 0; r < 30; ++r) f.c->node_scores[static_cast<size_t>(r)] = k.planted;
    }
    alignment_compute(*f.a, *f.c, *f.space);
    kx::polish_begin(*f.w, *f.a, *f.c);
    const double polished = f.w->score;
    const float scored = f.a->score;
    EXPECT_EQ(std::isnan(polished), std::isnan(scored)) << polished << " vs " << scored;
    EXPECT_EQ(std::isinf(polished), std::isinf(scored)) << polished << " vs " << scored;
    if (std::isfinite(scored)) {
      EXPECT_NEAR(polished, scored, 1e-5);
    }
  }
}

// With alpha 1 the node score is not mixed in, so an infinite node score
// (a node file may hold "inf") leaves the edge score to climb on.
TEST(PolishScore, AlphaOneWithAnInfiniteNodeScoreStillPolishes) {
  fixture f = make_fixture(40, 50, 2, true, 501);
  f.c->alpha = 1.0f;
  // Domain vertex 0 scores infinitely wherever it goes.
  for (int32_t r = 0; r < 50; ++r) {
    f.c->node_scores[static_cast<size_t>(r)] = std::numeric_limits<float>::infinity();
  }
  kx::polish_options o;
  kx::stream rng = kx::stream_for(9, 0, 0);
  EXPECT_GT(kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o), 0);
  EXPECT_EQ(f.w->report.restored, 0);
  EXPECT_GT(f.w->report.score_after, f.w->report.score_before);
  EXPECT_TRUE(std::isfinite(f.w->report.score_after));
}

// --- annealing ---------------------------------------------------------------

/// Anneals the bound state of `f` for `moves` moves from `rng` and returns
/// the chain's best state.
kx::anneal_best anneal(fixture& f, int64_t moves, kx::stream& rng, const kx::anneal_options& o) {
  kx::polish_begin(*f.w, *f.a, *f.c);
  kx::anneal_best best;
  best.perm = f.a->perm->values;
  best.score = f.w->score;
  std::vector<double> scratch;
  scratch.reserve(static_cast<size_t>(o.samples));
  const double scale = kx::anneal_scale(*f.w, o, rng, scratch);
  EXPECT_GT(scale, 0.0);
  EXPECT_EQ(kx::anneal_run(*f.w, o, scale, 0.0, 1.0, moves, 0.0, best, rng), moves);
  return best;
}

TEST(Anneal, EscapesTheHillClimbsLocalOptimumForEveryMeasure) {
  // Two unrelated random networks: the hill climb stops at a local optimum
  // that a slow cooling from a hot start gets well above.
  for (int32_t measure = 0; measure < 4; ++measure) {
    SCOPED_TRACE("measure " + std::to_string(measure));
    fixture f = make_fixture(40, 50, measure, false, 400);
    const std::vector<int32_t> start = f.a->perm->values;
    kx::polish_options po;
    kx::stream rng = kx::stream_for(8, 0, 0);
    kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, po);
    const float climbed = f.a->score;

    f.a->perm->values = start;
    const kx::anneal_best best = anneal(f, 200000, rng, kx::anneal_options{});
    // The best state is a permutation that the polish's own count and the
    // reference scorer score as the chain did.
    std::vector<int32_t> sorted = best.perm;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(sorted.size());
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(sorted, identity);
    f.a->perm->values = best.perm;
    kx::polish_begin(*f.w, *f.a, *f.c);
    EXPECT_NEAR(f.w->score, best.score, 1e-9);
    alignment_compute(*f.a, *f.c, *f.space);
    EXPECT_NEAR(f.a->score, best.score, 1e-5);
    EXPECT_GT(f.a->score, climbed * 1.05f) << "hill climb " << climbed;
  }
}

TEST(Anneal, RepeatsUnderOneStreamAndLeavesTheStateAloneWhenTakingItsScale) {
  fixture f = make_fixture(30, 40, 3, true, 401);
  const std::vector<int32_t> start = f.a->perm->values;
  kx::polish_begin(*f.w, *f.a, *f.c);
  const kx::polish_totals before = running(*f.w);
  kx::anneal_options o;
  std::vector<double> scratch;
  scratch.reserve(static_cast<size_t>(o.samples));
  kx::stream rng = kx::stream_for(9, 0, 0);
  EXPECT_GT(kx::anneal_scale(*f.w, o, rng, scratch), 0.0);
  EXPECT_EQ(f.a->perm->values, start);
  expect_totals_near(running(*f.w), before, "after the scale");

  kx::stream one = kx::stream_for(9, 1, 0);
  const kx::anneal_best first = anneal(f, 30000, one, o);
  f.a->perm->values = start;
  kx::stream again = kx::stream_for(9, 1, 0);
  const kx::anneal_best second = anneal(f, 30000, again, o);
  EXPECT_EQ(first.perm, second.perm);
  EXPECT_EQ(first.score, second.score);
  f.a->perm->values = start;
  kx::stream other = kx::stream_for(9, 2, 0);
  EXPECT_NE(anneal(f, 30000, other, o).perm, first.perm);

  // By time: ends when the time is up, or at its cap of moves.
  kx::polish_begin(*f.w, *f.a, *f.c);
  kx::anneal_best best = first;
  EXPECT_GT(
      kx::anneal_run(*f.w, o, 1e-3, 0.0, 1.0, std::numeric_limits<int64_t>::max(), 0.05, best, rng),
      0);
  EXPECT_EQ(kx::anneal_run(*f.w, o, 1e-3, 0.0, 1.0, 1000, 60.0, best, rng), 1000);
}

TEST(Anneal, WithoutAScaleOnlyGainsAndAnUndefinedScoreGivesNoScale) {
  fixture f = make_fixture(30, 40, 2, false, 402);
  kx::polish_begin(*f.w, *f.a, *f.c);
  kx::anneal_best best;
  best.perm = f.a->perm->values;
  best.score = f.w->score;
  const double start = f.w->score;
  kx::stream rng = kx::stream_for(10, 0, 0);
  // A scale of 0: a hill climb, the current state never below the start.
  kx::anneal_options o;
  for (int32_t k = 0; k < 20; ++k) {
    kx::anneal_run(*f.w, o, 0.0, 0.0, 1.0, 500, 0.0, best, rng);
    ASSERT_GE(f.w->score, start);
  }
  EXPECT_EQ(best.score, f.w->score);
  EXPECT_GT(best.score, start);

  // EC of a domain without pairs divides by zero: no loss to measure.
  std::unique_ptr<graph> domain = make_graph({"a", "b", "c"}, {});
  std::unique_ptr<graph> range = random_network(6, 12, "r", rng);
  std::unique_ptr<alignment> a = alignment_calloc(*domain, *range);
  carrier c;
  c.measure = 0;
  std::unique_ptr<kx::polish_indexes> ix;
  std::unique_ptr<kx::polish_workspace> w = workspace(*domain, *range, ix);
  kx::polish_begin(*w, *a, c);
  std::vector<double> scratch;
  scratch.reserve(static_cast<size_t>(o.samples));
  EXPECT_EQ(kx::anneal_scale(*w, o, rng, scratch), 0.0);
}

TEST(PolishDeathTest, AWorkspaceForOtherNetworksIsRefused) {
  fixture f = make_fixture(10, 12, 3, false, 303);
  fixture g = make_fixture(10, 12, 3, false, 304);
  kx::polish_options o;
  kx::stream rng;
  EXPECT_EXIT(kx::alignment_polish(*f.a, *f.c, *f.space, *g.w, rng, o),
              ::testing::ExitedWithCode(1), "Polish workspace was made for other networks");
  // Candidate lists of the other orientation (range x domain).
  kx::similarity_rows m;
  m.rows = 12;
  m.cols = 10;
  for (int32_t u = 0; u <= 12; ++u) m.start.push_back(u);
  for (int32_t u = 0; u < 12; ++u) {
    m.col.push_back(u % 10);
    m.score.push_back(1.0f);
  }
  kx::candidate_lists c;
  kx::worker_team team(1);
  kx::candidate_lists_build(m, 3, team, c);
  o.candidates = &c;
  EXPECT_EXIT(kx::alignment_polish(*f.a, *f.c, *f.space, *f.w, rng, o),
              ::testing::ExitedWithCode(1),
              "Polish candidates are for 12 x 10 vertices, not 10 x 12");
}

}  // namespace
