// Conserved duration, the composite graph and alignment scoring: worked
// examples, a randomized cross-check against a simple scorer over sets of
// pairs and interval unions, and bit-identical agreement with a literal
// rendering of the composite build.
#include "scoring/scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "reference_scorer.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/duration.h"
#include "test_support.h"

using namespace kx;

namespace {

using events = std::vector<std::pair<float, float>>;

// Sets the measure and leaves every other field at its default. Tests that blend in node scores
// set node_data, alpha and node_scores on the result themselves.
carrier make_carrier(int32_t measure) {
  carrier c;
  c.measure = measure;
  return c;
}

/// Same bits, or both NaN.
bool same_float(float x, float y) {
  // NaN needs its own branch because two NaNs can carry different bits. Everything else goes
  // through memcmp, which is stricter than ==: 0.0f and -0.0f compare equal with == but fail here.
  if (std::isnan(x) && std::isnan(y)) return true;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// --- conserved duration -------------------------------------------------------------

struct duration_case {
  // One row of the table: overlap is the time covered by both lists, exclusive the time covered by
  // exactly one. For "straddle", {0,10} and {11,13} against {2,12} share 2..10 and 11..12, so 9.
  // What is left is 0..2, 10..11 and 12..13, so 4.
  const char* name;
  events first, second;
  float overlap, exclusive;
};

// Runs one input through both overloads of conserved_duration, so a test can compare them. The
// suffixes tell the overloads apart: o8 and x8 come from the eight-argument form taking two lists,
// o5 and x5 from the five-argument form taking one gathered list.
void both_forms(const events& first, const events& second, float* o8, float* x8, float* o5,
                float* x5) {
  std::vector<float> s1, e1, s2, e2;
  for (auto [s, e] : first) s1.push_back(s), e1.push_back(e);
  for (auto [s, e] : second) s2.push_back(s), e2.push_back(e);
  conserved_duration(static_cast<int32_t>(s1.size()), s1.data(), e1.data(),
                     static_cast<int32_t>(s2.size()), s2.data(), e2.data(), o8, x8);
  // The single-list form over both lists gathered and sorted by start
  // (stable, so list 1 goes first on equal starts).
  events all = first;
  all.insert(all.end(), second.begin(), second.end());
  // A plain sort could put the second list's interval first when starts are equal. The stable sort
  // keeps the insertion order instead, so {0,10} from the first list stays ahead of {0,4} from the
  // second.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& p, const auto& q) { return p.first < q.first; });
  std::vector<float> s, e;
  for (auto [a, b] : all) s.push_back(a), e.push_back(b);
  conserved_duration(static_cast<int32_t>(s.size()), s.data(), e.data(), o5, x5);
}

// Both durations are symmetric in the two lists, so each case runs a second time with the lists
// exchanged and must give the same two numbers. The endpoints are small integers, which float sums
// hold exactly, hence EXPECT_EQ without a tolerance.
TEST(ConservedDuration, TableOfCasesInBothListOrders) {
  const std::vector<duration_case> cases = {
      {"inside", {{0, 10}}, {{2, 4}, {6, 8}}, 4, 6},
      {"straddle", {{0, 10}, {11, 13}}, {{2, 12}}, 9, 4},
      {"touching", {{0, 5}}, {{5, 8}}, 0, 8},
      {"equal_first_starts", {{0, 10}}, {{0, 4}}, 4, 6},
      {"one_empty", {}, {{0, 5}, {6, 8}}, 0, 7},
      {"negative", {{-5, -2}}, {}, 0, 3},
      {"zero_length_inside", {{5, 5}}, {{0, 10}}, 0, 10},
      {"both_empty", {}, {}, 0, 0},
      {"disjoint_interleaved", {{0, 1}, {4, 5}}, {{2, 3}, {6, 9}}, 0, 6},
      {"identical", {{0, 3}, {5, 9}}, {{0, 3}, {5, 9}}, 7, 0},
  };
  for (const duration_case& c : cases) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (flip ? " flipped" : ""));
      // No expected duration is negative, so an output that the call fails to write stays at -1
      // and is reported.
      float o8 = -1, x8 = -1, o5 = -1, x5 = -1;
      both_forms(flip ? c.second : c.first, flip ? c.first : c.second, &o8, &x8, &o5, &x5);
      EXPECT_EQ(o8, c.overlap);
      EXPECT_EQ(x8, c.exclusive);
      EXPECT_EQ(o5, c.overlap);
      EXPECT_EQ(x5, c.exclusive);
    }
  }
}

/// Random start-sorted, disjoint, non-touching integer intervals within
/// offset .. offset + horizon: maximal runs of a random cell pattern, with
/// now and then a zero-length interval in a gap of two or more cells.
events random_events(std::mt19937& gen, int horizon, int offset, bool allow_empty = false) {
  // The chance that a cell is on is drawn once per call, between 0.1 and 0.7, so some lists are
  // sparse with short runs and others are dense with long ones.
  std::bernoulli_distribution cell(std::uniform_real_distribution<double>(0.1, 0.7)(gen));
  std::bernoulli_distribution point(0.15);
  std::vector<bool> on(static_cast<size_t>(horizon));
  for (size_t t = 0; t < on.size(); ++t) on[t] = cell(gen);
  events out;
  int t = 0;
  // Lies below every cell, so a gap that begins at cell 0 can already take a point.
  int last_end = -2;  // end of the previous interval
  while (t < horizon) {
    if (!on[static_cast<size_t>(t)]) {
      // A point strictly inside a gap: after the previous end, before the
      // next start.
      if (t > last_end && t + 1 < horizon && !on[static_cast<size_t>(t + 1)] && point(gen)) {
        // With cells 0 and 1 off this adds {1, 1} and goes on at cell 2. A run starting at 2
        // therefore still begins strictly after the point, and two points can never coincide.
        out.push_back({static_cast<float>(t + 1 + offset), static_cast<float>(t + 1 + offset)});
        last_end = t + 1;
        t += 2;
        continue;
      }
      ++t;
      continue;
    }
    const int s = t;
    while (t < horizon && on[static_cast<size_t>(t)]) ++t;
    // Cells are half-open, so a run over cells 3 and 4 becomes {3, 5} before the offset is added.
    // Its end is the first cell that is off.
    out.push_back({static_cast<float>(s + offset), static_cast<float>(t + offset)});
    last_end = t;
    ++t;  // the cell after a run is off, so the next run cannot touch
  }
  // Callers that build edges leave allow_empty off and so get at least one interval for every
  // edge. The duration tests turn it on, because an empty list is a case they want.
  if (out.empty() && !allow_empty)
    out.push_back({static_cast<float>(offset), static_cast<float>(offset + 1)});
  return out;
}

// Represents a list as the set of unit cells it covers, where t stands for t..t+1. This is exact
// for integer endpoints alone. A zero-length interval adds no cell, in line with its adding no
// duration.
std::set<int> cells(const events& list) {
  std::set<int> out;
  for (auto [s, e] : list) {
    for (int t = static_cast<int>(s); t < static_cast<int>(e); ++t) out.insert(t);
  }
  return out;
}

// Counts durations without any sweep, as an independent check. The shared cells appear once in
// each set, so twice their number is taken off the sum of the sizes: {0,10} against {2,4} and
// {6,8} gives 4 shared and 10 + 4 - 2 * 4 = 6 exclusive.
void cell_durations(const events& a, const events& b, double* overlap, double* exclusive) {
  const std::set<int> x = cells(a);
  const std::set<int> y = cells(b);
  int both = 0;
  for (int t : x) both += y.count(t) ? 1 : 0;
  *overlap = both;
  *exclusive = static_cast<double>(x.size() + y.size()) - 2.0 * both;
}

TEST(ConservedDuration, RandomListsMatchCoveredCells) {
  std::mt19937 gen(11);
  for (int round = 0; round < 2000; ++round) {
    // Every third round shifts the lists to -20..5, so that intervals fall below, above and across
    // zero.
    const int offset = (round % 3 == 0) ? -20 : 0;
    const events a = random_events(gen, 25, offset, true);
    const events b = random_events(gen, 25, offset, true);
    double want_o = 0, want_x = 0;
    cell_durations(a, b, &want_o, &want_x);
    float o8, x8, o5, x5;
    both_forms(a, b, &o8, &x8, &o5, &x5);
    // The float results are compared with doubles without tolerance. That holds because each
    // duration is an integer of at most 25, which float represents exactly.
    ASSERT_EQ(o8, want_o) << round;
    ASSERT_EQ(x8, want_x) << round;
    ASSERT_EQ(o5, want_o) << round;
    ASSERT_EQ(x5, want_x) << round;
  }
}

TEST(ConservedDuration, BothFormsAgreeBitForBitOnFloatListsWithSharedStarts) {
  // Starts drawn from a small set of awkward values make equal starts across
  // the two lists common; both forms must break such ties the same way.
  std::mt19937 gen(12);
  // Most of these decimals have no exact float form, so sums of differences round. The order in
  // which a form adds its pieces then shows in the last bits.
  const float grid[] = {0.1f, 0.7f, 1.3f, 2.9f, 3.3f, 4.1f, 7.7f, 9.1f, 12.3f, 15.7f};
  int ties = 0;
  for (int round = 0; round < 5000; ++round) {
    events lists[2];
    for (events& list : lists) {
      // Holds the end of the last interval taken, and a start is used when it lies strictly above
      // it, which keeps each list sorted, disjoint and non-touching. If 0.1 gets an interval
      // ending at 1.1, then 0.7 is passed over and 1.3 is the next candidate. The first value lies
      // below the whole grid.
      float floor = -1.0f;
      for (const float s : grid) {
        if (s <= floor || !std::bernoulli_distribution(0.4)(gen)) continue;
        const float e = s + std::uniform_real_distribution<float>(0.0f, 3.0f)(gen);
        list.push_back({s, e});
        floor = e;
      }
    }
    for (auto [s, e] : lists[0]) {
      // Adds one for each start that both lists share. A start occurs at most once within a list,
      // so no tie is counted twice.
      for (auto [t, f] : lists[1]) ties += s == t;
    }
    float o8, x8, o5, x5;
    both_forms(lists[0], lists[1], &o8, &x8, &o5, &x5);
    // No expected value is computed here: the test demands that the two forms agree to the last
    // bit, whatever the rounding. Correct durations are covered by the integer tests above.
    ASSERT_TRUE(same_float(o8, o5)) << round;
    ASSERT_TRUE(same_float(x8, x5)) << round;
  }
  // Guards the test itself. If the generator stopped producing equal starts, the loop would still
  // pass without exercising any tie.
  EXPECT_GT(ties, 1000);
}

// --- worked scoring examples -------------------------------------------------------------

struct scored {
  // The graphs come first on purpose. Members are destroyed in reverse order, so the record in
  // space, whose composite entries point into the graphs' event arrays, goes before the graphs do.
  std::unique_ptr<graph> domain, range;
  std::unique_ptr<alignment> a;
  std::unique_ptr<compute_aux_space> space;
};

// Takes over both graphs and scores them once. It never sets the permutation, so it relies on
// alignment_calloc starting from the identity, with domain vertex i on range vertex i.
scored score_identity(std::unique_ptr<graph> domain, std::unique_ptr<graph> range,
                      int32_t measure) {
  // The parameters are null after this line, which is why everything below reaches the graphs
  // through s.
  scored s{std::move(domain), std::move(range), nullptr, nullptr};
  s.a = alignment_calloc(*s.domain, *s.range);
  s.space = compute_aux_space_malloc(*s.domain, *s.range);
  alignment_compute(*s.a, make_carrier(measure), *s.space);
  return s;
}

//   domain  a - b - c          range  x - y - z  and  x - z
TEST(Scoring, PathOntoTriangle) {
  // Both domain edges land on range edges, so 2 are conserved, and x-z adds a third composite and
  // induced edge. Measure 0 divides by the 2 domain edges, measure 1 by the 3 induced edges and
  // measure 2 by the 3 composite edges, giving 2/2, 2/3 and 2/3.
  const std::vector<std::pair<int32_t, float>> measures = {
      {0, 1.0f}, {1, 2.0f / 3.0f}, {2, 2.0f / 3.0f}};
  for (auto [measure, expected] : measures) {
    auto s = score_identity(
        make_graph({"a", "b", "c"}, {{0, 1, {{0, 1}}}, {1, 2, {{0, 1}}}}),
        make_graph({"x", "y", "z"}, {{0, 1, {{0, 1}}}, {1, 2, {{0, 1}}}, {0, 2, {{0, 1}}}}),
        measure);
    EXPECT_EQ(s.a->conserved_edges, 2);
    EXPECT_EQ(s.a->composite_edges, 3);
    EXPECT_EQ(s.a->induced_edges, 3);
    EXPECT_EQ(s.a->edge_score, expected) << measure;
    EXPECT_EQ(s.a->score, expected);
    EXPECT_EQ(s.a->computed, 1);
  }
}

//   domain  a - b - c          range  x - y   z
TEST(Scoring, PathOntoOneEdge) {
  // a-b is conserved and b-c lands on y-z, which is no range edge. That makes 1 conserved, 2
  // composite and 1 induced: 1/2 over the domain edges, 1/1 over the induced ones, 1/2 over the
  // composite ones.
  const std::vector<std::pair<int32_t, float>> measures = {{0, 0.5f}, {1, 1.0f}, {2, 0.5f}};
  for (auto [measure, expected] : measures) {
    auto s = score_identity(make_graph({"a", "b", "c"}, {{0, 1, {{0, 1}}}, {1, 2, {{0, 1}}}}),
                            make_graph({"x", "y", "z"}, {{0, 1, {{0, 1}}}}), measure);
    EXPECT_EQ(s.a->conserved_edges, 1);
    EXPECT_EQ(s.a->composite_edges, 2);
    EXPECT_EQ(s.a->induced_edges, 1);
    EXPECT_EQ(s.a->edge_score, expected) << measure;
  }
}

//   domain  a - b active 5..15      range  x - y active 0..10
TEST(Scoring, TimeAwareMeasureOnOneConservedEdge) {
  for (int32_t measure : {3, 7}) {  // any unknown code scores like DS3
    auto s = score_identity(make_graph({"a", "b"}, {{0, 1, {{5, 15}}}}),
                            make_graph({"x", "y"}, {{0, 1, {{0, 10}}}}), measure);
    // The lists share 5..10. The parts 0..5 and 10..15 belong to one network each, so the score is
    // 5 / (5 + 10).
    EXPECT_EQ(s.a->conserved_time, 5.0f);
    EXPECT_EQ(s.a->nonconserved_time, 10.0f);
    EXPECT_EQ(s.a->edge_score, 5.0f / 15.0f);
  }
}

//   domain  a - b        range  x - y - w   (w: nothing maps onto it)
TEST(Scoring, RangeEdgeToAnUnmappedVertexChangesNothing) {
  // A factory and not a shared graph, because score_identity takes ownership and each measure
  // scores the domain twice.
  const auto domain = [] { return make_graph({"a", "b"}, {{0, 1, {{0, 4}}}}); };
  for (int32_t measure : {0, 1, 2, 3}) {
    // The edge y-w is active for 50 units, far longer than the others. If it were counted despite
    // its unmapped end, the nonconserved time and the composite count would both visibly change.
    auto with = score_identity(
        domain(), make_graph({"x", "y", "w"}, {{0, 1, {{2, 6}}}, {1, 2, {{0, 50}}}}), measure);
    auto without =
        score_identity(domain(), make_graph({"x", "y", "w"}, {{0, 1, {{2, 6}}}}), measure);
    EXPECT_EQ(with.a->conserved_edges, without.a->conserved_edges);
    EXPECT_EQ(with.a->composite_edges, without.a->composite_edges);
    EXPECT_EQ(with.a->induced_edges, without.a->induced_edges);
    EXPECT_EQ(with.a->conserved_time, without.a->conserved_time);
    EXPECT_EQ(with.a->nonconserved_time, without.a->nonconserved_time);
    EXPECT_EQ(with.a->score, without.a->score);
    // Scoring sums the rows without leaving a composite; the build does.
    alignment_composite_graph(*with.a, *with.space);
    // Coverage is 2 for a range vertex that some domain vertex maps onto and 1 for the rest. Here
    // x and y are images and w is not.
    EXPECT_EQ(with.space->coverage, (std::vector<int32_t>{2, 2, 1}));
  }
}

// Draws each unordered pair of distinct vertices at most once, with the given density. No pair is
// repeated and no vertex is joined to itself, which matters because a network storing a pair twice
// trips an assertion in the composite code.
std::vector<pair_events> random_pairs(std::mt19937& gen, int32_t n, double density, int horizon,
                                      int offset) {
  std::vector<pair_events> pairs;
  std::bernoulli_distribution present(density);
  std::bernoulli_distribution flip(0.5);
  for (int32_t u = 0; u < n; ++u) {
    for (int32_t v = u + 1; v < n; ++v) {
      if (!present(gen)) continue;
      pair_events p;
      // With u = 2 and v = 5 the pair is handed over as (2, 5) or as (5, 2), equally often, so the
      // graph builder meets both orientations of an edge.
      p.u = flip(gen) ? u : v;  // the builder stores it in the smaller row
      p.v = p.u == u ? v : u;
      p.events = random_events(gen, horizon, offset);
      pairs.push_back(std::move(p));
    }
  }
  std::shuffle(pairs.begin(), pairs.end(), gen);  // storage order within rows
  return pairs;
}

// Gives the names prefix0, prefix1 and so on. Two networks named with the same prefix have equal
// names at equal numbers, which makes the identity alignment fully correct by name.
std::vector<std::string> names(const char* prefix, int32_t n) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = prefix;
    name += std::to_string(i);
    out.push_back(name);
  }
  return out;
}

// Every edge lands on itself, so conserved, composite and induced counts all equal the edge count
// and no time is exclusive. Each of the four ratios is then a number divided by itself. The drawn
// network needs at least one edge for that, since the ratios would otherwise be 0/0.
TEST(Scoring, IdentityAlignmentOfANetworkWithItself) {
  std::mt19937 gen(3);
  const std::vector<pair_events> pairs = random_pairs(gen, 9, 0.5, 20, 0);
  for (int32_t measure : {0, 1, 2, 3}) {
    auto s =
        score_identity(make_graph(names("v", 9), pairs), make_graph(names("v", 9), pairs), measure);
    EXPECT_EQ(s.a->conserved_edges, s.domain->edge_count);
    EXPECT_EQ(s.a->composite_edges, s.domain->edge_count);
    EXPECT_EQ(s.a->induced_edges, s.domain->edge_count);
    EXPECT_EQ(s.a->nonconserved_time, 0.0f);
    EXPECT_EQ(s.a->score, 1.0f) << measure;
    EXPECT_EQ(alignment_node_correctness(*s.a), 1.0f);
  }
}

TEST(Scoring, RealNetworkAgainstItself) {
  const std::string dir = temporal_data_dir();
  // The data directory is optional. Without it the test is reported as skipped, not as failed.
  if (dir.empty()) GTEST_SKIP() << "no temporal data";
  const std::string path = dir + "/sp_hospital_ward.txt";
  // decltype names the return type without running the call, so nothing is read here. The
  // variables live outside the lambda because the graphs are needed after the capture ends.
  decltype(graph_read(path.c_str())) g;
  decltype(graph_read(path.c_str())) h;
  capture_stdout([&] {
    g = graph_read(path.c_str());
    h = graph_read(path.c_str());
  });
  // One alignment and one record serve all four measures, so each alignment_compute has to
  // overwrite the results of the previous one.
  auto a = alignment_calloc(*g, *h);
  auto space = compute_aux_space_malloc(*g, *h);
  for (int32_t measure : {0, 1, 2, 3}) {
    alignment_compute(*a, make_carrier(measure), *space);
    EXPECT_EQ(a->conserved_edges, g->edge_count);
    EXPECT_EQ(a->induced_edges, g->edge_count);
    EXPECT_EQ(a->score, 1.0f) << measure;
  }
  EXPECT_EQ(alignment_node_correctness(*a), 1.0f);
}

TEST(Scoring, NodeScoresBlendWithTheEdgeScore) {
  //   domain a - b (0..4), c      range x, y, z with x - y (0..2)
  //   mapping a->z, b->x, c->y: a-b lands on {x, z}, not a range edge
  auto d = make_graph({"a", "b", "c"}, {{0, 1, {{0, 4}}}});
  auto r = make_graph({"x", "y", "z"}, {{0, 1, {{0, 2}}}});
  auto a = alignment_calloc(*d, *r);
  // Three domain and three range vertices; values[i] is the range vertex that domain vertex i maps
  // onto.
  a->perm->values = {2, 0, 1};
  auto space = compute_aux_space_malloc(*d, *r);
  carrier c = make_carrier(0);
  c.node_data = 1;
  // Only the mapped cells hold small scores, so that a wrong index shows.
  c.node_scores.assign(9, 100.0f);
  // The matrix is row-major, with one row per domain vertex and one column per range vertex. The
  // mapping therefore reads cells 2, 3 and 7. Picking up any other cell would bring in 100 and
  // push the mean far above the expected 0.875 / 3.
  c.node_scores[0 * 3 + 2] = 0.5f;
  c.node_scores[1 * 3 + 0] = 0.25f;
  c.node_scores[2 * 3 + 1] = 0.125f;
  const float node = (0.5f + 0.25f + 0.125f) / 3.0f;
  // The single domain edge is not conserved, so measure 0 gives 0 over 1.
  const float edge = 0.0f / 1.0f;
  for (float alpha : {1.0f, 0.0f, 0.3f}) {
    c.alpha = alpha;
    alignment_compute(*a, c, *space);
    EXPECT_EQ(a->node_score, node);
    EXPECT_EQ(a->edge_score, edge);
    // The blend is alpha * edge + (1 - alpha) * node, worked out in the same float steps as the
    // expected score so that it can be compared exactly. With node near 0.2917 the score is 0 at
    // alpha 1, the node score itself at alpha 0, and about 0.2042 at alpha 0.3.
    const float weighted_edge = edge * alpha;
    const float weighted_node = (1.0f - alpha) * node;
    EXPECT_EQ(a->score, weighted_edge + weighted_node) << alpha;
    EXPECT_EQ(alignment_nodescore_compute(*a, c), node);
  }
  EXPECT_EQ(a->score, 0.7f * node);  // alpha 0.3, edge score 0
  // Without node data the matrix and alpha play no part.
  c.node_data = 0;
  // Alpha is still 0.3 and the matrix still filled, so a score of 0 shows that node_data alone
  // decides whether they count. The stored node score becomes 0 in that case, whereas asking
  // alignment_nodescore_compute directly gives NaN.
  alignment_compute(*a, c, *space);
  EXPECT_EQ(a->node_score, 0.0f);
  EXPECT_EQ(a->score, 0.0f);
  EXPECT_TRUE(std::isnan(alignment_nodescore_compute(*a, make_carrier(0))));
}

TEST(Scoring, NodeCorrectnessComparesNamesByteForByte) {
  auto d = make_graph({"a", "b", "c", "d"}, {});
  auto r = make_graph({"b", "a", "c ", "d", "e"}, {});
  auto a = alignment_calloc(*d, *r);
  // The permutation has one slot per range vertex, five here, though the domain has four. The last
  // slot belongs to no domain vertex and merely completes the permutation. Two of the four names
  // agree, hence 0.5; "c" and "c " differ by a trailing space.
  a->perm->values = {1, 4, 2, 3, 0};  // a=a, b->e, c->"c ", d=d
  EXPECT_EQ(alignment_node_correctness(*a), 0.5f);
  auto empty = make_graph({}, {});
  // Correctness is a fraction of the domain's vertices, so an empty domain gives NaN and neither 0
  // nor 1.
  auto e = alignment_calloc(*empty, *r);
  EXPECT_TRUE(std::isnan(alignment_node_correctness(*e)));
}

TEST(Scoring, ZeroDenominatorsGiveNan) {
  //   domain without edges; range without edges; zero-length intervals only
  auto ec =
      score_identity(make_graph({"a", "b"}, {}), make_graph({"x", "y"}, {{0, 1, {{0, 1}}}}), 0);
  EXPECT_TRUE(std::isnan(ec.a->score));
  auto ics =
      score_identity(make_graph({"a", "b"}, {{0, 1, {{0, 1}}}}), make_graph({"x", "y"}, {}), 1);
  EXPECT_TRUE(std::isnan(ics.a->score));
  auto ds3 = score_identity(make_graph({"a", "b"}, {{0, 1, {{3, 3}}}}),
                            make_graph({"x", "y"}, {{0, 1, {{3, 3}}}}), 3);
  EXPECT_TRUE(std::isnan(ds3.a->score));
  // Conservation is decided by the edge being present in both networks, not by shared time. The
  // pair counts although its overlap is 0.
  EXPECT_EQ(ds3.a->conserved_edges, 1);
}

// --- composite layout -----------------------------------------------------------------------

TEST(Composite, PairTwoSevenMeetsInRowSevenColumnTwo) {
  //   range: 8 vertices, edge {2, 7};   domain d0 - d1 with d0->7, d1->2
  auto r = make_graph(names("r", 8), {{2, 7, {{0, 1}}}});
  auto d = make_graph({"d0", "d1"}, {{0, 1, {{5, 6}}}});
  auto a = alignment_calloc(*d, *r);
  // Slots 0 and 1 place d0 and d1; the remaining six complete the permutation. The domain edge
  // then lands on {7, 2}, the same pair as the range edge.
  a->perm->values = {7, 2, 0, 1, 3, 4, 5, 6};
  auto s = compute_aux_space_malloc(*d, *r);
  alignment_composite_graph(*a, *s);
  EXPECT_EQ(s->row_start[8], 1);  // E - 1 entries: the two met
  EXPECT_EQ(s->row_length[7], 1);
  // A pair is stored once, in the row of its larger vertex with the smaller one as column,
  // whichever way round the mapping delivers it. Here (7, 2) ends up in row 7, column 2.
  const int32_t at = s->row_start[7];
  EXPECT_EQ(s->col_index[static_cast<size_t>(at)], 2);
  const compmatelt& e = s->spA[static_cast<size_t>(at)];
  // A count of 2 means both networks have the pair. The range entry is the one kept, so lr is 0,
  // with the range's list on the left and the domain's on the right.
  EXPECT_EQ(e.count, 2);
  EXPECT_EQ(e.lr, 0);
  EXPECT_EQ(e.left_len, 1);
  EXPECT_EQ(e.right_len, 1);
  // Addresses are compared, not contents: a composite entry borrows the event arrays of the
  // graphs. The graphs must therefore outlive the record and keep those arrays in place.
  EXPECT_EQ(e.left_start, r->adjacency.values[0].start.data());
  EXPECT_EQ(e.right_start, d->adjacency.values[0].start.data());
  EXPECT_EQ(s->coverage, (std::vector<int32_t>{1, 1, 2, 1, 1, 1, 1, 2}));
}

/// Columns of composite row r, and the `lr` and `count` of each entry.
std::vector<std::tuple<int32_t, int32_t, int32_t>> row_of(const compute_aux_space& s, int32_t r) {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> out;
  // A row occupies row_length consecutive slots from row_start, and col_index and spA are parallel
  // over them.
  const int32_t first = s.row_start[static_cast<size_t>(r)];
  for (int32_t j = first; j < first + s.row_length[static_cast<size_t>(r)]; ++j) {
    const compmatelt& e = s.spA[static_cast<size_t>(j)];
    out.emplace_back(s.col_index[static_cast<size_t>(j)], e.lr, e.count);
  }
  return out;
}

TEST(Composite, RowOrderIsRangeEntriesByColumnThenDomainEntriesInDomainOrder) {
  // Range read from a file whose lines name row 5's partners out of order
  // (self-contacts number v0 .. v5 first without making edges).
  temp_dir dir;
  const std::string range_path =
      dir.write("range.txt",
                "0 1 v0 v0\n0 1 v1 v1\n0 1 v2 v2\n0 1 v3 v3\n0 1 v4 v4\n0 1 v5 v5\n"
                "0 1 v3 v5\n0 1 v5 v0\n");
  // Domain: d0 is joined to d1, d2, d3, d4 in that order.
  const std::string domain_path =
      dir.write("domain.txt", "0 1 d0 d1\n0 1 d0 d2\n0 1 d0 d3\n0 1 d0 d4\n0 1 d5 d5\n");
  decltype(graph_read(range_path.c_str())) r;
  decltype(graph_read(domain_path.c_str())) d;
  capture_stdout([&] {
    r = graph_read(range_path.c_str());
    d = graph_read(domain_path.c_str());
  });
  ASSERT_EQ(r->vertex_count, 6);
  ASSERT_EQ(d->vertex_count, 6);
  auto a = alignment_calloc(*d, *r);
  // d0->5, d1->4, d2->1, d3->2, d4->0: mapped pairs {4,5} {1,5} {2,5} {0,5}.
  a->perm->values = {5, 4, 1, 2, 0, 3};
  auto s = compute_aux_space_malloc(*d, *r);
  alignment_composite_graph(*a, *s);
  using t = std::tuple<int32_t, int32_t, int32_t>;
  // The range edges {0,5} and {3,5} come first, sorted by column. The domain pairs follow in the
  // order of d0's neighbours: 4, 1, 2. The fourth, {0,5}, meets the range entry and raises its
  // count to 2 in place, so it adds no entry of its own.
  EXPECT_EQ(row_of(*s, 5), (std::vector<t>{{0, 0, 2}, {3, 0, 1}, {4, 1, 1}, {1, 1, 1}, {2, 1, 1}}));
  // Every pair here contains vertex 5, the highest number, so all entries share its row.
  for (int32_t row = 0; row < 5; ++row) EXPECT_TRUE(row_of(*s, row).empty()) << row;
  // Two range edges and four domain edges, less the one pair they share, leave 5 entries.
  EXPECT_EQ(s->row_start[6], 5);
}

TEST(Composite, OneNetworkWithoutEdges) {
  auto with_edges = make_graph({"p", "q", "r"}, {{0, 2, {{0, 1}}}, {1, 2, {{0, 1}}}});
  auto without = make_graph({"a", "b", "c"}, {});
  {
    auto a = alignment_calloc(*without, *with_edges);
    auto s = compute_aux_space_malloc(*without, *with_edges);
    alignment_composite_graph(*a, *s);
    using t = std::tuple<int32_t, int32_t, int32_t>;
    // With no domain edges the composite is the range itself: each entry has lr 0 and count 1.
    EXPECT_EQ(row_of(*s, 2), (std::vector<t>{{0, 0, 1}, {1, 0, 1}}));
    EXPECT_EQ(s->row_start[3], 2);
  }
  {
    auto a = alignment_calloc(*with_edges, *without);
    // Exchanging the images of p and q shows that domain entries are not sorted. p-r lands on {1,
    // 2} and q-r on {0, 2}, so row 2 lists column 1 before column 0, following the domain's edge
    // order.
    a->perm->values = {1, 0, 2};
    auto s = compute_aux_space_malloc(*with_edges, *without);
    alignment_composite_graph(*a, *s);
    using t = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(row_of(*s, 2), (std::vector<t>{{1, 1, 1}, {0, 1, 1}}));
    EXPECT_EQ(s->row_start[3], 2);
  }
}

// --- fast build against the literal one --------------------------------------------------------

/// Random start-sorted disjoint float lists with uneven magnitudes, so that
/// the float sums round and their order matters.
events random_float_events(std::mt19937& gen) {
  // Times start anywhere up to 1e5, while gaps average 100 and lengths 20. Subtracting and adding
  // numbers of such different size loses low bits, so two builds that add in different orders
  // would be told apart.
  std::uniform_int_distribution<int> count(1, 6);
  std::exponential_distribution<float> gap(0.01f);
  std::exponential_distribution<float> length(0.05f);
  events out;
  float t = std::uniform_real_distribution<float>(0.0f, 1.0e5f)(gen);
  for (int k = count(gen); k > 0; --k) {
    t += gap(gen) + 0.001f;
    const float s = t;
    // k counts down from at most 6, so a list of four or more events gets a zero-length interval
    // when k is 4.
    t += (k % 4 == 0) ? 0.0f : length(gen);
    out.push_back({s, t});
  }
  return out;
}

// random_pairs supplies the topology and the shuffled storage order; its short integer lists are
// then replaced by float lists. A vertex count of 0 or a density of 0 is fine and gives a network
// without edges.
std::unique_ptr<graph> random_float_graph(std::mt19937& gen, int32_t n, double density) {
  std::vector<pair_events> pairs = random_pairs(gen, n, density, 4, 0);
  for (pair_events& p : pairs) p.events = random_float_events(gen);
  return make_graph(names("v", n), pairs);
}

// A shuffled identity, so each of 0 .. n-1 occurs exactly once. Callers pass the range's vertex
// count, since a mapping has a slot for every range vertex.
std::vector<int32_t> random_perm(std::mt19937& gen, int32_t n) {
  std::vector<int32_t> p(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) p[static_cast<size_t>(i)] = i;
  std::shuffle(p.begin(), p.end(), gen);
  return p;
}

// Compares a composite with the literal one, field by field. A failing ASSERT returns from this
// helper alone, so the calling test carries on after it.
void expect_same_layout(const compute_aux_space& s, const literal_composite& l, int32_t n) {
  const auto N = static_cast<size_t>(n);
  // Compared over the n + 1 offsets in use, and before anything else, because the last offset is
  // the entry count that bounds the loop below.
  ASSERT_EQ(
      std::vector<int32_t>(s.row_start.begin(), s.row_start.begin() + static_cast<long>(N) + 1),
      l.row_start);
  EXPECT_EQ(std::vector<int32_t>(s.row_length.begin(), s.row_length.end()), l.row_length);
  EXPECT_EQ(s.coverage, l.coverage);
  EXPECT_EQ(s.lo_vertex, l.lo_vertex);
  EXPECT_EQ(s.hi_vertex, l.hi_vertex);
  const int32_t total = l.row_start[N];
  for (int32_t j = 0; j < total; ++j) {
    const compmatelt& x = s.spA[static_cast<size_t>(j)];
    const compmatelt& y = l.spA[static_cast<size_t>(j)];
    ASSERT_EQ(s.col_index[static_cast<size_t>(j)], l.col_index[static_cast<size_t>(j)]) << j;
    ASSERT_EQ(x.lr, y.lr) << j;
    ASSERT_EQ(x.count, y.count) << j;
    ASSERT_EQ(x.left_len, y.left_len) << j;
    ASSERT_EQ(x.right_len, y.right_len) << j;
    // An entry known to one network has an empty list on its other side. The pointers of an empty
    // side carry no meaning, so they are compared just when the length is positive.
    if (x.left_len > 0) {
      ASSERT_EQ(x.left_start, y.left_start);
      ASSERT_EQ(x.left_end, y.left_end);
    }
    if (x.right_len > 0) {
      ASSERT_EQ(x.right_start, y.right_start);
      ASSERT_EQ(x.right_end, y.right_end);
    }
  }
  // For this second array the origin and the two lengths are compared, not the pointers.
  for (size_t k = 0; k < l.entries.size(); ++k) {
    ASSERT_EQ(s.entries[k].lr, l.entries[k].lr) << k;
    ASSERT_EQ(s.entries[k].left_len, l.entries[k].left_len) << k;
    ASSERT_EQ(s.entries[k].right_len, l.entries[k].right_len) << k;
  }
}

// Floats are compared as raw bytes, which is stricter than same_float: a NaN has to match in its
// bits as well, and 0.0f differs from -0.0f.
void expect_bit_identical(const alignment& a, const literal_scores& want) {
  EXPECT_EQ(a.conserved_edges, want.conserved_edges);
  EXPECT_EQ(a.induced_edges, want.induced_edges);
  EXPECT_EQ(a.composite_edges, want.composite_edges);
  EXPECT_EQ(std::memcmp(&a.conserved_time, &want.conserved_time, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&a.nonconserved_time, &want.nonconserved_time, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&a.edge_score, &want.edge_score, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&a.node_score, &want.node_score, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&a.score, &want.score, sizeof(float)), 0);
}

TEST(Composite, FastBuildMatchesLiteralBuildBitForBit) {
  std::mt19937 gen(2024);
  literal_composite literal;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The lower bound of 0 brings in empty networks. The range never has fewer vertices than the
    // domain, so that every domain vertex can have an image of its own.
    const int32_t nd = std::uniform_int_distribution<int32_t>(0, 30)(gen);
    const int32_t nr = nd + std::uniform_int_distribution<int32_t>(0, 10)(gen);
    auto d = random_float_graph(gen, nd, std::uniform_real_distribution<double>(0.0, 0.6)(gen));
    auto r = random_float_graph(gen, nr, std::uniform_real_distribution<double>(0.0, 0.6)(gen));
    auto a = alignment_calloc(*d, *r);
    // One record for every alignment below; every other round it reads the
    // plan of another record made for the same networks, as scoring threads do.
    auto owner = compute_aux_space_malloc(*d, *r);
    auto space = compute_aux_space_malloc(*d, *r, round % 2 == 1 ? owner.get() : nullptr);
    EXPECT_EQ(space->plan == owner->plan, round % 2 == 1);
    // Measures repeat every 4 rounds and node data every 3, so within 12 rounds each measure is
    // met both with and without node scores.
    carrier c = make_carrier(round % 4);
    if (round % 3 == 0) {
      c.node_data = 1;
      c.alpha = std::uniform_real_distribution<float>(0.0f, 1.0f)(gen);
      c.node_scores.resize(static_cast<size_t>(nd) * static_cast<size_t>(nr));
      for (float& x : c.node_scores) x = std::uniform_real_distribution<float>(0.0f, 3.0f)(gen);
    }
    // The mapping changes while the alignment, the record and the literal composite are reused.
    // Anything left over from the previous mapping would show up as a difference.
    for (int k = 0; k < 8; ++k) {
      a->perm->values = random_perm(gen, nr);
      alignment_compute(*a, c, *space);
      // Also fills literal with the composite for this mapping, so it has to run before the layout
      // comparison further down.
      const literal_scores want = literal_score(*a, c, literal);
      ASSERT_FALSE(literal.merge_check_failed);
      expect_bit_identical(*a, want);
      // The build leaves the literal composite, and the counting step alone
      // over it gives the same totals.
      alignment_composite_graph(*a, *space);
      expect_same_layout(*space, literal, nr);
      int32_t conserved = 0, composite = 0;
      float t_cons = 0, t_non = 0;
      // Reads the composite that alignment_composite_graph has just left in the record, so that
      // call must come first.
      alignment_edges_preserved(*a, *space, &conserved, &composite, &t_cons, &t_non);
      EXPECT_EQ(conserved, want.conserved_edges);
      EXPECT_EQ(composite, want.composite_edges);
      EXPECT_TRUE(same_float(t_cons, want.conserved_time));
      EXPECT_TRUE(same_float(t_non, want.nonconserved_time));
    }
  }
}

TEST(Composite, FastBuildMatchesLiteralBuildOnRealData) {
  const std::string dir = temporal_data_dir();
  if (dir.empty()) GTEST_SKIP() << "no temporal data";
  const std::string g_path = dir + "/sp_hospital_ward.txt";
  const std::string h_path = dir + "/derived/sp_hospital_ward.perturbed.txt";
  decltype(graph_read(g_path.c_str())) g;
  decltype(graph_read(h_path.c_str())) h;
  capture_stdout([&] {
    g = graph_read(g_path.c_str());
    h = graph_read(h_path.c_str());
  });
  // The smaller network has to be the domain, because each of its vertices needs a separate image
  // in the range. On equal sizes g is taken.
  const bool g_smaller = g->vertex_count <= h->vertex_count;
  const graph& domain = g_smaller ? *g : *h;
  const graph& range = g_smaller ? *h : *g;
  auto a = alignment_calloc(domain, range);
  auto space = compute_aux_space_malloc(domain, range);
  literal_composite literal;
  std::mt19937 gen(8);
  // Measure 3 is the time-aware ratio, so the score itself depends on the float sums being
  // compared.
  const carrier c = make_carrier(3);
  for (int k = 0; k < 12; ++k) {
    // Half of the rounds keep most vertices on their true partner, so that
    // many edges are conserved and long lists are swept against each other.
    a->perm->values = random_perm(gen, range.vertex_count);
    if (k % 2 == 0) {
      for (int32_t i = 0; i < domain.vertex_count; ++i) {
        const int32_t want = graph_find_vertex_number(
            range, domain.vertices_by_number[static_cast<size_t>(i)]->name.c_str());
        auto& v = a->perm->values;
        // A vertex whose name the range lacks keeps its random image, and so does about one in ten
        // of the others. That leaves a mixture of conserved and broken edges.
        if (want < 0 || std::uniform_int_distribution<int>(0, 9)(gen) == 0) continue;
        // Exchanging two slots keeps the values a permutation, where a plain assignment would
        // duplicate an image. With v = {2, 0, 1}, i = 0 and want = 0 the result is {0, 2, 1}. The
        // search cannot fail, as every range vertex occurs in v.
        std::swap(v[static_cast<size_t>(i)], *std::find(v.begin(), v.end(), want));
      }
    }
    alignment_compute(*a, c, *space);
    expect_bit_identical(*a, literal_score(*a, c, literal));
    alignment_composite_graph(*a, *space);
    expect_same_layout(*space, literal, range.vertex_count);
  }
}

TEST(Scoring, WeightOneReportsAnInfiniteNodeScoreWithoutMixingItIn) {
  // A node file may hold inf; with alpha 1 the node score is reported but
  // the score is the edge score itself (0 x inf would make it NaN).
  auto d = make_graph({"a", "b"}, {{0, 1, {{0, 4}}}});
  auto r = make_graph({"x", "y"}, {{0, 1, {{2, 6}}}});
  auto a = alignment_calloc(*d, *r);
  auto space = compute_aux_space_malloc(*d, *r);
  literal_composite literal;
  for (int32_t measure : {0, 1, 2, 3}) {
    carrier c = make_carrier(measure);
    c.node_data = 1;
    c.node_scores = zeroed_array<float>(4);
    // Cells 0 and 3 of the 2 by 2 matrix are the ones the identity mapping reads, so the node
    // score is (inf + 0.5) / 2, which is inf.
    c.node_scores[0] = std::numeric_limits<float>::infinity();
    c.node_scores[3] = 0.5f;
    c.alpha = 1.0f;
    alignment_compute(*a, c, *space);
    EXPECT_TRUE(std::isinf(a->node_score));
    EXPECT_TRUE(same_float(a->score, a->edge_score)) << measure;
    expect_bit_identical(*a, literal_score(*a, c, literal));
    // Any other weight mixes it in.
    c.alpha = 0.5f;
    // At weight 0.5 the edge score is finite and half of inf is inf, so the blended score is
    // infinite as well.
    alignment_compute(*a, c, *space);
    EXPECT_TRUE(std::isinf(a->score)) << measure;
  }
}

// --- reuse of the parents' conserved durations -------------------------------------------------

/// Lists of many events per pair (8 .. 40), so that the sweeps the memos
/// stand in for are long and their float sums round.
std::unique_ptr<graph> busy_graph(std::mt19937& gen, int32_t n, double density) {
  // Supplies the edges alone; the integer lists it draws are cleared and replaced below.
  std::vector<pair_events> pairs = random_pairs(gen, n, density, 4, 0);
  std::uniform_int_distribution<int> count(8, 40);
  std::exponential_distribution<float> gap(0.01f);
  std::exponential_distribution<float> length(0.1f);
  for (pair_events& p : pairs) {
    p.events.clear();
    float t = std::uniform_real_distribution<float>(0.0f, 1.0e4f)(gen);
    for (int k = count(gen); k > 0; --k) {
      t += gap(gen) + 0.01f;
      const float start = t;
      t += length(gen);
      p.events.push_back({start, t});
    }
  }
  return make_graph(names("v", n), pairs);
}

TEST(Scoring, ChildrenScoredFromTheirParentsMemosMatchAFreshScoring) {
  std::mt19937 gen(77);
  literal_composite literal;
  for (int32_t measure : {0, 1, 2, 3}) {
    SCOPED_TRACE(measure);
    const int32_t nd = 24;
    const int32_t nr = 28;
    auto d = busy_graph(gen, nd, 0.5);
    auto r = busy_graph(gen, nr, 0.45);
    carrier c = make_carrier(measure);
    if (measure == 3) {
      c.node_data = 1;
      c.alpha = 0.6f;
      c.node_scores.resize(static_cast<size_t>(nd) * static_cast<size_t>(nr));
      for (float& x : c.node_scores) x = std::uniform_real_distribution<float>(0.0f, 1.0f)(gen);
    }
    // Separate records for the children and for the fresh scoring, so that the reference result
    // cannot draw on anything the children left behind.
    auto space = compute_aux_space_malloc(*d, *r);
    auto fresh_space = compute_aux_space_malloc(*d, *r);
    auto tensor_space = tensor_aux_space_malloc(nr);
    // Half of the members start near the identity, so that children keep
    // many of their parents' conserved pairs.
    std::vector<std::unique_ptr<alignment>> members;
    for (int k = 0; k < 8; ++k) {
      members.push_back(alignment_calloc(*d, *r));
      // A memo has one slot per range edge, since a conserved pair is by definition a range edge.
      ASSERT_EQ(members.back()->memo.size(), static_cast<size_t>(r->edge_count));
      std::vector<int32_t>& v = members.back()->perm->values;
      if (k % 2 == 0) {
        v = random_perm(gen, nr);
      } else {
        // Three swaps move at most six of the 28 vertices. Drawing the same slot twice does no
        // harm: the mapping stays a permutation.
        for (int swaps = 0; swaps < 3; ++swaps) {
          std::swap(v[gen() % static_cast<size_t>(nr)], v[gen() % static_cast<size_t>(nr)]);
        }
      }
      // Scoring a member fills its memo, so this has to happen before any child names it as a
      // parent.
      alignment_compute(*members.back(), c, *space);
    }
    std::vector<std::unique_ptr<alignment>> children;
    for (int k = 0; k < 8; ++k) children.push_back(alignment_calloc(*d, *r));
    int32_t conserved = 0;
    for (int generation = 0; generation < 12; ++generation) {
      for (auto& child : children) {
        // Both draws may pick the same member, so a child with two identical parents is covered
        // too.
        const alignment& first = *members[gen() % members.size()];
        const alignment& second = *members[gen() % members.size()];
        alignment_tensor(*child, first, second, *tensor_space);
        // Set after the child's mapping exists and before it is scored, because alignment_compute
        // is what reads the parents' memos.
        child->parents = {&first, &second};
        alignment_compute(*child, c, *space);
        // Scoring clears the parent pointers. That matters here because the roles are exchanged
        // after each generation: a parent is later overwritten with a new mapping, and a pointer
        // kept from before would refer to a memo that no longer fits.
        EXPECT_EQ(child->parents[0], nullptr);
        // The same mapping scored from nothing, and by the literal reference.
        auto fresh = alignment_calloc(*d, *r);
        *fresh->perm = *child->perm;
        alignment_compute(*fresh, c, *fresh_space);
        const literal_scores want = literal_score(*fresh, c, literal);
        expect_bit_identical(*child, want);
        expect_bit_identical(*fresh, want);
        conserved += child->conserved_edges;
      }
      // The children replace the members; the old members, with their
      // memos of older mappings, become the next children.
      std::swap(members, children);
    }
    // Requires more than 20 conserved edges per child on average over the 12 generations of 8
    // children. With few conserved pairs the memos would hardly be used and the comparison would
    // prove little.
    EXPECT_GT(conserved, 12 * 8 * 20);
  }
}

TEST(Scoring, ParentsMemosAreWhatTheChildReads) {
  // A child whose parents' memos were tampered with sums the tampered
  // durations: the check above compares a path that is taken.
  std::mt19937 gen(5);
  auto d = busy_graph(gen, 12, 0.6);
  auto r = busy_graph(gen, 12, 0.6);
  auto space = compute_aux_space_malloc(*d, *r);
  const carrier c = make_carrier(3);
  auto parent = alignment_calloc(*d, *r);
  alignment_compute(*parent, c, *space);
  ASSERT_GT(parent->conserved_edges, 0);
  // A slot with a domain_entry of 0 or more holds a conserved pair. Those alone are changed, to a
  // duration no honest sweep of these lists would give.
  for (duration_memo& m : parent->memo) m.overlap = m.domain_entry >= 0 ? 1.0e6f : m.overlap;
  auto child = alignment_calloc(*d, *r);
  // One parent is enough; the second pointer may be null. The child has the same identity mapping
  // as its parent, so every conserved pair of the child has a filled slot there.
  child->parents = {parent.get(), nullptr};
  alignment_compute(*child, c, *space);
  // Each conserved pair should contribute 1e6, so the total reaches 1e6 times their number. A
  // child that swept the lists itself would stay far below that.
  EXPECT_GE(child->conserved_time, 1.0e6f * static_cast<float>(parent->conserved_edges));
  // Parents of other networks are not consulted.
  auto other_r = busy_graph(gen, 12, 0.6);
  auto stranger = alignment_calloc(*d, *other_r);
  // The stranger carries the tampered memo but belongs to another range graph. Using it would
  // raise the child's total to 1e6 or more, which the comparison with a fresh scoring would catch.
  stranger->memo = parent->memo;
  auto again = alignment_calloc(*d, *r);
  again->parents = {stranger.get(), stranger.get()};
  alignment_compute(*again, c, *space);
  auto fresh = alignment_calloc(*d, *r);
  alignment_compute(*fresh, c, *space);
  EXPECT_EQ(again->conserved_time, fresh->conserved_time);
  // Confirms that an honest total lies below a single tampered duration, so the two outcomes
  // cannot be confused.
  EXPECT_LT(fresh->conserved_time, 1.0e6f);
}

// --- randomized cross-check against a simple scorer ---------------------------------------------

struct simple_result {
  // Times are doubles and sums of whole cells, so this side of the comparison does not round.
  int32_t conserved = 0, composite = 0, induced = 0;
  double conserved_time = 0, nonconserved_time = 0;
};

using pair_key = std::pair<int32_t, int32_t>;

// Lists a network's edges with their events, keyed by vertex pair. With a null map the network's
// own numbers are the keys; otherwise each end is replaced by its image. The smaller number goes
// first because a mapping can reverse an edge: {0, 1} under images 7 and 2 gets the key {2, 7}, as
// the range's own edge would.
std::map<pair_key, events> pair_lists(const graph& g, const std::vector<int32_t>* map) {
  std::map<pair_key, events> out;
  const spmat& A = g.adjacency;
  for (int32_t u = 0; u < A.rows; ++u) {
    for (int32_t p = A.row_start[static_cast<size_t>(u)];
         p < A.row_start[static_cast<size_t>(u)] + A.row_length[static_cast<size_t>(u)]; ++p) {
      int32_t x = u;
      int32_t y = A.col_index[static_cast<size_t>(p)];
      if (map) {
        x = (*map)[static_cast<size_t>(x)];
        y = (*map)[static_cast<size_t>(y)];
      }
      const dymatelt& e = A.values[static_cast<size_t>(p)];
      events list;
      for (int32_t k = 0; k < e.len; ++k)
        list.push_back({e.start[static_cast<size_t>(k)], e.end[static_cast<size_t>(k)]});
      out[{std::min(x, y), std::max(x, y)}] = list;
    }
  }
  return out;
}

/// Scores by definition: the pairs between images that either network has,
/// the ones both have, and for each the covered time of both lists.
simple_result simple_score(const graph& domain, const graph& range,
                           const std::vector<int32_t>& perm) {
  const std::map<pair_key, events> ranged = pair_lists(range, nullptr);
  const std::map<pair_key, events> mapped = pair_lists(domain, &perm);
  // Only the leading slots, one per domain vertex, are images. The rest of the permutation fills
  // up the range and must not make a range edge count.
  std::set<int32_t> images(perm.begin(), perm.begin() + domain.vertex_count);
  std::set<pair_key> counted;
  simple_result out;
  // Every mapped domain pair counts. Range pairs are added below when both ends are images, and
  // since this is a set, a pair both networks have is still counted once.
  for (const auto& [key, list] : mapped) counted.insert(key);
  for (const auto& [key, list] : ranged) {
    if (images.count(key.first) && images.count(key.second)) {
      counted.insert(key);
      out.induced += 1;
    }
  }
  for (const pair_key& key : counted) {
    const auto r = ranged.find(key);
    const auto d = mapped.find(key);
    if (r != ranged.end() && d != mapped.end()) out.conserved += 1;
    double o = 0, x = 0;
    // A network without the pair contributes an empty list, so the other network's whole covered
    // time becomes exclusive.
    cell_durations(r != ranged.end() ? r->second : events{},
                   d != mapped.end() ? d->second : events{}, &o, &x);
    out.conserved_time += o;
    out.nonconserved_time += x;
  }
  out.composite = static_cast<int32_t>(counted.size());
  return out;
}

TEST(Scoring, RandomNetworksAgreeWithSimpleScorer) {
  std::mt19937 gen(77);
  int nontrivial = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Small networks keep the set-based scorer fast, and up to four extra range vertices make
    // unmapped ends common.
    const int32_t nd = std::uniform_int_distribution<int32_t>(1, 9)(gen);
    const int32_t nr = nd + std::uniform_int_distribution<int32_t>(0, 4)(gen);
    const int offset = round % 2 ? -10 : 0;
    auto d = make_graph(names("d", nd), random_pairs(gen, nd, 0.5, 24, offset));
    auto r = make_graph(names("r", nr), random_pairs(gen, nr, 0.5, 24, offset));
    auto a = alignment_calloc(*d, *r);
    auto space = compute_aux_space_malloc(*d, *r);
    for (int k = 0; k < 4; ++k) {
      a->perm->values = random_perm(gen, nr);
      const simple_result want = simple_score(*d, *r, a->perm->values);
      // Counts mappings with some but not all composite edges conserved. Those are the ones where
      // the counts and ratios can differ from each other.
      nontrivial += want.conserved > 0 && want.conserved < want.composite;
      for (int32_t measure : {0, 1, 2, 3}) {
        alignment_compute(*a, make_carrier(measure), *space);
        ASSERT_EQ(a->conserved_edges, want.conserved);
        ASSERT_EQ(a->composite_edges, want.composite);
        ASSERT_EQ(a->induced_edges, want.induced);
        // Integer-valued times and small sums: the float sums are exact.
        ASSERT_EQ(a->conserved_time, want.conserved_time);
        ASSERT_EQ(a->nonconserved_time, want.nonconserved_time);
        const float c = static_cast<float>(want.conserved);
        // Indexed by measure: conserved edges over domain edges, over induced edges and over
        // composite edges, then conserved time over total time. When a denominator is 0 the entry
        // is NaN, which same_float accepts if the score is NaN too.
        const float expected[] = {
            c / static_cast<float>(d->edge_count), c / static_cast<float>(want.induced),
            c / static_cast<float>(want.composite),
            static_cast<float>(want.conserved_time) /
                static_cast<float>(want.nonconserved_time + want.conserved_time)};
        ASSERT_TRUE(same_float(a->score, expected[measure])) << measure << ": " << a->score;
      }
    }
  }
  EXPECT_GT(nontrivial, 200);  // the cases exercise partly conserved alignments
}

TEST(Scoring, ThreadsWithTheirOwnRecordsScoreAlike) {
  std::mt19937 gen(41);
  auto d = random_float_graph(gen, 40, 0.3);
  auto r = random_float_graph(gen, 50, 0.3);
  std::vector<std::unique_ptr<alignment>> members;
  for (int k = 0; k < 32; ++k) {
    members.push_back(alignment_calloc(*d, *r));
    // Sized by the 50 range vertices, not the 40 domain ones.
    members.back()->perm->values = random_perm(gen, 50);
  }
  const carrier c = make_carrier(3);
  // Reference scores from a single thread with one record, taken before the threads overwrite the
  // same members.
  std::vector<float> alone;
  {
    auto space = compute_aux_space_malloc(*d, *r);
    for (auto& m : members) {
      alignment_compute(*m, c, *space);
      alone.push_back(m->score);
    }
  }
  // Four threads, each with its own record and a stride of the members.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while the thread runs. The rest is
    // shared by reference: the graphs and the carrier are inputs to scoring, and each member is
    // written by one thread.
    threads.emplace_back([&, t] {
      auto space = compute_aux_space_malloc(*d, *r);
      for (int round = 0; round < 20; ++round) {
        // Thread 1 handles members 1, 5, 9 and so on, so no alignment is scored by two threads.
        for (size_t k = static_cast<size_t>(t); k < members.size(); k += 4) {
          alignment_compute(*members[k], c, *space);
        }
      }
    });
  }
  // The scores may be read once every thread has finished; before the join they could still be
  // changing.
  for (auto& th : threads) th.join();
  for (size_t k = 0; k < members.size(); ++k) {
    EXPECT_TRUE(same_float(members[k]->score, alone[k])) << k;
  }
}

TEST(Composite, EntriesCanBorrowOneListOfAnAdjacency) {
  auto g = make_graph({"a", "b", "c"}, {{0, 1, {{1, 2}}}, {1, 2, {{3, 4}, {5, 6}}}});
  compmatelt list[2];
  // Marker values, so that a transfer writing more than its own side of the entry is noticed.
  list[1].count = 2;
  list[1].right_len = 9;
  // The third argument picks the element of list to fill and the fourth the adjacency entry to
  // borrow from. Entry 1 is the edge b-c with its two events, so left_len becomes 2.
  transfer_event_values_comp_l(g->adjacency, list, 1, 1);
  EXPECT_EQ(list[1].lr, 0);
  EXPECT_EQ(list[1].left_len, 2);
  EXPECT_EQ(list[1].left_start, g->adjacency.values[1].start.data());
  EXPECT_EQ(list[1].left_end, g->adjacency.values[1].end.data());
  EXPECT_EQ(list[1].count, 2);      // untouched
  EXPECT_EQ(list[1].right_len, 9);  // untouched
  // Fills the right side of the same element from entry 0 and turns lr to 1. The left side stays,
  // so one element can hold a list from each side.
  transfer_event_values_comp_r(g->adjacency, list, 1, 0);
  EXPECT_EQ(list[1].lr, 1);
  EXPECT_EQ(list[1].right_len, 1);
  EXPECT_EQ(list[1].right_start, g->adjacency.values[0].start.data());
  EXPECT_EQ(list[1].right_end, g->adjacency.values[0].end.data());
  EXPECT_EQ(list[1].left_len, 2);  // untouched
}

// --- consistency checks
// ------------------------------------------------------------------------------

TEST(CompositeDeathTest, BrokenMappingsAndAdjacenciesStopTheProcess) {
  auto d = make_graph({"a", "b"}, {{0, 1, {{0, 1}}}});
  auto r = make_graph({"x", "y", "z"}, {{0, 1, {{0, 1}}}});
  auto a = alignment_calloc(*d, *r);
  auto space = compute_aux_space_malloc(*d, *r);
  a->perm->values = {0, 3, 1};  // 3 is no range vertex
  // A death test runs its statement in a child process. The objects in this process are unchanged
  // afterwards and can be used by the next check.
  EXPECT_DEATH(alignment_composite_graph(*a, *space), "Assertion .*failed");
  a->perm->values = {0, 1, 2};
  // A record made for other networks.
  auto other = make_graph({"p", "q", "r", "s"}, {});
  auto wrong = compute_aux_space_malloc(*d, *other);
  // A record made for other networks lends no plan.
  EXPECT_NE(compute_aux_space_malloc(*d, *r, wrong.get())->plan, wrong->plan);
  EXPECT_DEATH(alignment_compute(*a, make_carrier(3), *wrong), "Assertion .*failed");
  // A domain that stores a pair twice makes the merge join two domain entries.
  auto twice = make_graph({"a", "b"}, {{0, 1, {{0, 1}}}, {1, 0, {{2, 3}}}});
  auto empty_range = make_graph({"x", "y"}, {});
  auto b = alignment_calloc(*twice, *empty_range);
  auto s2 = compute_aux_space_malloc(*twice, *empty_range);
  EXPECT_DEATH(alignment_compute(*b, make_carrier(3), *s2),
               "Assertion `spA\\[k\\]\\.lr==0' failed");
  // More entries than a record can index.
  auto huge = make_graph({"a", "b"}, {});
  // Changes the count alone, without building any edges, to test how the size is checked. The
  // process is expected to exit with code 1 and a message, not through an assertion.
  huge->edge_count = std::numeric_limits<int32_t>::max();
  EXPECT_EXIT(compute_aux_space_malloc(*huge, *r), testing::ExitedWithCode(1),
              "^Allocation error\\.\n$");
  // The same in the range is refused when its record is made.
  EXPECT_DEATH(compute_aux_space_malloc(*empty_range, *twice),
               "Assertion `spA\\[k\\]\\.lr==1' failed");
}

}  // namespace
