// The two parts of the recommended line whose cost must grow with the
// vertices times the candidates, not with the product of the two vertex
// counts, on generated pairs of 10,000, 100,000 and 1,000,000 vertices:
//
// - candidate_search/N: the whole signature similarity (the features of
//   both networks, the calibration of their weights on a sample of nearest
//   pairs, the 16 nearest range vertices of every domain vertex, their
//   similarities) on a team of 8 hands. At 10,000 vertices also the search
//   alone under one fixed metric (each feature weighed by its spread
//   between true partners): nearest/10000 with the tree, against
//   nearest_exhaustive/10000, every row compared with every column.
// - polish_round/N: one full pass of the polish (every domain vertex tried
//   with its candidates, its votes and two random moves) from a start with
//   a tenth of the vertices displaced, on one thread. "per_vertex" is the
//   time per domain vertex, which should not grow with the network.
//
// The pair: the domain has mean degree 10 (each vertex mostly in contact
// with vertices close to it in number, so that neighbourhoods overlap), one
// to four contacts a pair at random times of a day; the range is the domain
// renumbered at random with a tenth of its pairs dropped. At 1,000,000
// vertices the pair takes some 3 GiB and a minute to build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "base/parallel.h"
#include "base/random.h"
#include "quality/feature_search.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "quality/signatures.h"
#include "reference_scorer.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"

using namespace kx;

namespace {

constexpr int32_t kHands = 8;

int32_t below(stream& rng, int32_t n) {
  return static_cast<int32_t>(((rng.next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

struct scale_pair {
  std::unique_ptr<graph> domain, range;
  std::vector<int32_t> truth;  ///< domain vertex -> its range vertex
};

std::unique_ptr<scale_pair> make_pair(int32_t n) {
  stream rng = stream_for(static_cast<uint64_t>(n), 21, 1);
  auto p = std::make_unique<scale_pair>();
  p->truth.resize(static_cast<size_t>(n));
  std::iota(p->truth.begin(), p->truth.end(), 0);
  for (int32_t i = n - 1; i > 0; --i)
    std::swap(p->truth[static_cast<size_t>(i)], p->truth[static_cast<size_t>(below(rng, i + 1))]);
  std::vector<pair_events> dl;
  std::vector<pair_events> rl;
  std::vector<std::vector<int32_t>> seen(static_cast<size_t>(n));
  const int64_t pairs = int64_t{5} * n;
  dl.reserve(static_cast<size_t>(pairs));
  rl.reserve(static_cast<size_t>(pairs));
  while (static_cast<int64_t>(dl.size()) < pairs) {
    const int32_t u = below(rng, n);
    const int32_t v = (u + 1 + below(rng, 64)) % n;
    const int32_t lo = std::min(u, v);
    const int32_t hi = std::max(u, v);
    std::vector<int32_t>& s = seen[static_cast<size_t>(lo)];
    if (std::find(s.begin(), s.end(), hi) != s.end()) continue;
    s.push_back(hi);
    pair_events e{u, v, {}};
    float t = static_cast<float>(below(rng, 80000));
    const int32_t contacts = 1 + below(rng, 4);
    for (int32_t k = 0; k < contacts; ++k) {
      const float start = t;
      t += static_cast<float>(20 * (1 + below(rng, 10)));
      e.events.emplace_back(start, t);
      t += static_cast<float>(20 * (1 + below(rng, 200)));
    }
    if (below(rng, 10) != 0) {
      rl.push_back(pair_events{p->truth[static_cast<size_t>(u)], p->truth[static_cast<size_t>(v)],
                               e.events});
    }
    dl.push_back(std::move(e));
  }
  seen = {};
  std::vector<std::string> dn;
  std::vector<std::string> rn;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = "d";
    name += std::to_string(i);
    dn.push_back(name);
    name[0] = 'r';
    rn.push_back(name);
  }
  p->domain = make_graph(dn, dl);
  p->range = make_graph(rn, rl);
  return p;
}

/// The pairs, made once each, when a benchmark of their size first runs.
const scale_pair& pair_of(int32_t n) {
  static std::map<int32_t, std::unique_ptr<scale_pair>> made;
  std::unique_ptr<scale_pair>& p = made[n];
  if (!p) p = make_pair(n);
  return *p;
}

void candidate_search(benchmark::State& state) {
  const scale_pair& p = pair_of(static_cast<int32_t>(state.range(0)));
  worker_team team(kHands);
  similarity_rows rows;
  for (auto _ : state) {
    signature_similarity(*p.domain, *p.range, signature_defaults(), team, rows);
    benchmark::DoNotOptimize(rows.score.data());
  }
  int64_t found = 0;
  for (int32_t u = 0; u < rows.rows; ++u) {
    found += similarity_at(rows, u, p.truth[static_cast<size_t>(u)]) > 0.0f;
  }
  state.counters["pairs_per_row"] =
      static_cast<double>(rows.col.size()) / static_cast<double>(rows.rows);
  state.counters["true_pair_held"] = static_cast<double>(found) / static_cast<double>(rows.rows);
}

/// The packed features of a pair and a metric like a calibrated one: each
/// feature weighed by the inverse of its spread between true partners.
struct feature_set {
  feature_metric metric;
  std::vector<float> rows;
  std::vector<float> cols;
};

const feature_set& features_of(int32_t n) {
  static std::map<int32_t, std::unique_ptr<feature_set>> made;
  std::unique_ptr<feature_set>& f = made[n];
  if (f) return *f;
  const scale_pair& p = pair_of(n);
  f = std::make_unique<feature_set>();
  worker_team team(kHands);
  const time_frame frame = signature_frame(*p.domain, *p.range);
  signature_features(*p.domain, frame, team, f->rows);
  signature_features(*p.range, frame, team, f->cols);
  f->metric.dims = sig_feature_count;
  f->metric.cap = 2.0f;
  for (int32_t j = 0; j < sig_feature_count; ++j) {
    std::vector<float> d;
    for (int32_t u = 0; u < n; u += std::max(1, n / 20000)) {
      const auto v = static_cast<size_t>(p.truth[static_cast<size_t>(u)]);
      d.push_back(
          std::fabs(f->rows[static_cast<size_t>(u) * sig_feature_count + static_cast<size_t>(j)] -
                    f->cols[v * sig_feature_count + static_cast<size_t>(j)]));
    }
    std::nth_element(d.begin(), d.begin() + static_cast<int64_t>(d.size() * 9 / 10), d.end());
    f->metric.weight.push_back(1.0f / 16.0f / std::max(1e-6f, d[d.size() * 9 / 10]));
  }
  return *f;
}

void nearest(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const feature_set& f = features_of(n);
  worker_team team(kHands);
  std::vector<feature_hit> hits(static_cast<size_t>(n) * 16);
  for (auto _ : state) {
    feature_tree tree;
    feature_tree_build(tree, f.cols.data(), n, f.metric);
    feature_nearest(tree, f.metric, f.rows.data(), n, 16, team, hits.data());
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void nearest_exhaustive(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const feature_set& f = features_of(n);
  worker_team team(kHands);
  std::vector<feature_hit> hits(static_cast<size_t>(n) * 16);
  for (auto _ : state) {
    // The same comparison of every row with every column, rows split
    // among the hands.
    parallel_blocks(team, n, [&](int64_t first, int64_t last, int32_t) {
      feature_nearest_exhaustive(f.cols.data(), n, f.metric,
                                 f.rows.data() + first * sig_feature_count,
                                 static_cast<int32_t>(last - first), 16, hits.data() + first * 16);
    });
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void polish_round(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const scale_pair& p = pair_of(n);
  worker_team team(kHands);
  carrier c;
  c.measure = 3;
  c.alpha = 0.5f;
  c.node_data = 1;
  c.node_sparse = true;
  signature_similarity(*p.domain, *p.range, signature_defaults(), team, c.node_rows);
  candidate_lists candidates;
  candidate_lists_build(c.node_rows, 16, team, candidates);
  const std::unique_ptr<polish_indexes> x = polish_indexes_build(*p.domain, *p.range);
  const std::unique_ptr<polish_workspace> w = polish_workspace_malloc(*x);
  const std::unique_ptr<compute_aux_space> space = compute_aux_space_malloc(*p.domain, *p.range);
  std::unique_ptr<alignment> a = alignment_calloc(*p.domain, *p.range);
  // The true mapping with every tenth vertex moved to the next of them.
  std::vector<int32_t> start = p.truth;
  for (int32_t i = 10; i < n; i += 10)
    std::swap(start[static_cast<size_t>(i - 10)], start[static_cast<size_t>(i)]);
  polish_options o;
  o.candidates = &candidates;
  o.max_passes = 1;
  o.full_passes = 1;
  int64_t evaluations = 0;
  long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    a->perm->values = start;
    a->computed = 0;
    stream rng = stream_for(1, 2, 3);
    const long before = allocations.load();
    state.ResumeTiming();
    alignment_polish(*a, c, *space, *w, rng, o);
    allocs += allocations.load() - before;
    evaluations += w->report.evaluations;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["evals_per_vertex"] = static_cast<double>(evaluations) / rounds / n;
  state.counters["per_vertex"] = benchmark::Counter(
      static_cast<double>(n) * rounds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(allocs) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  for (const int64_t n : {10000, 100000, 1000000}) {
    const int repetitions = n < 1000000 ? 3 : 1;
    benchmark::RegisterBenchmark("candidate_search", candidate_search)
        ->Arg(n)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (n == 10000) {
      benchmark::RegisterBenchmark("nearest", nearest)
          ->Arg(n)
          ->Iterations(1)
          ->Repetitions(repetitions)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("nearest_exhaustive", nearest_exhaustive)
          ->Arg(n)
          ->Iterations(1)
          ->Repetitions(repetitions)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark("polish_round", polish_round)
        ->Arg(n)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
