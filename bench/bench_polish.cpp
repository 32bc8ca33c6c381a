// The cost of one polish move (propose, evaluate exactly, apply when it
// gains) under DS3 on generated networks of 1,000, 10,000 and 100,000
// vertices at the same mean degree (8) and contacts per pair (1 to 4): the
// cost should not grow with the network. Also the once-per-call set-up
// (recount from scratch), which does. "allocs" counts heap allocations per
// move.
//
// The range is the domain renumbered, with a tenth of its pairs dropped and
// 5% more vertices; the alignment starts from the true mapping with 30% of
// the vertices shuffled, so that moves meet conserved and one-sided pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "base/random.h"
#include "model/graph.h"
#include "quality/polish.h"
#include "reference_scorer.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

using namespace kx;

namespace {

int32_t below(kx::stream& rng, int32_t n) {
  return static_cast<int32_t>(((rng.next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

struct bench_pair {
  std::unique_ptr<graph> domain, range;
  std::vector<int32_t> start;  // the starting permutation
};

std::unique_ptr<bench_pair> make_pair(int32_t n) {
  kx::stream rng = kx::stream_for(static_cast<uint64_t>(n), 1, 1);
  const int32_t pairs = 4 * n;  // mean degree 8
  const int32_t nr = n + n / 20;
  std::vector<int32_t> truth(static_cast<size_t>(nr));
  std::iota(truth.begin(), truth.end(), 0);
  for (int32_t i = nr - 1; i > 0; --i)
    std::swap(truth[static_cast<size_t>(i)], truth[static_cast<size_t>(below(rng, i + 1))]);
  std::vector<pair_events> dl;
  std::vector<pair_events> rl;
  std::vector<std::vector<int32_t>> seen(static_cast<size_t>(n));
  while (static_cast<int32_t>(dl.size()) < pairs) {
    // Mostly near partners (numbers close by), so that neighbourhoods overlap.
    const int32_t u = below(rng, n);
    const int32_t v = (u + 1 + below(rng, 64)) % n;
    const int32_t lo = std::min(u, v);
    const int32_t hi = std::max(u, v);
    bool dup = false;
    for (int32_t w : seen[static_cast<size_t>(lo)]) dup = dup || w == hi;
    if (dup) continue;
    seen[static_cast<size_t>(lo)].push_back(hi);
    pair_events p{u, v, {}};
    float t = static_cast<float>(below(rng, 80000));
    const int32_t contacts = 1 + below(rng, 4);
    for (int32_t k = 0; k < contacts; ++k) {
      const float s = t;
      t += static_cast<float>(20 * (1 + below(rng, 10)));
      p.events.emplace_back(s, t);
      t += static_cast<float>(20 * (1 + below(rng, 200)));
    }
    dl.push_back(p);
    if (below(rng, 10) != 0) {
      rl.push_back(
          pair_events{truth[static_cast<size_t>(u)], truth[static_cast<size_t>(v)], p.events});
    }
  }
  std::vector<std::string> dn;
  std::vector<std::string> rn;
  for (int32_t i = 0; i < nr; ++i) {
    std::string name = "d";
    name += std::to_string(i);
    if (i < n) dn.push_back(name);
    name[0] = 'r';
    rn.push_back(name);
  }
  auto b = std::make_unique<bench_pair>();
  b->domain = make_graph(dn, dl);
  b->range = make_graph(rn, rl);
  b->start = truth;
  for (int32_t i = 0; i < n; ++i) {
    if (below(rng, 10) < 3)
      std::swap(b->start[static_cast<size_t>(i)], b->start[static_cast<size_t>(below(rng, n))]);
  }
  return b;
}

std::vector<std::unique_ptr<bench_pair>>& pairs_made() {
  static std::vector<std::unique_ptr<bench_pair>> all;
  return all;
}

/// A proposal as the polish makes one without similarity candidates: 70% a
/// range neighbour of the image of a neighbour, else a random range vertex.
kx::polish_move propose(const kx::polish_workspace& w, kx::stream& rng) {
  const int32_t nd = w.domain->vertex_count;
  const int32_t nr = w.range->vertex_count;
  for (;;) {
    const int32_t u = below(rng, nd);
    int32_t z = -1;
    if (below(rng, 10) < 7) {
      const int32_t dd = kx::pair_degree(*w.domain_nb, u);
      if (dd > 0) {
        const int32_t y =
            w.perm[w.domain_nb
                       ->items[static_cast<size_t>(w.domain_nb->start[static_cast<size_t>(u)] +
                                                   below(rng, dd))]
                       .vertex];
        const int32_t dr = kx::pair_degree(*w.range_nb, y);
        if (dr > 0)
          z = w.range_nb
                  ->items[static_cast<size_t>(w.range_nb->start[static_cast<size_t>(y)] +
                                              below(rng, dr))]
                  .vertex;
      }
    }
    if (z < 0) z = below(rng, nr);
    if (z == w.perm[u]) continue;
    kx::polish_move m;
    m.u = u;
    const int32_t slot = w.where[static_cast<size_t>(z)];
    m.target_is_range = slot >= nd ? 1 : 0;
    m.v = m.target_is_range != 0 ? z : slot;
    return m;
  }
}

void time_polish_move(benchmark::State& state, const bench_pair* b, bool apply) {
  std::unique_ptr<alignment> a = alignment_calloc(*b->domain, *b->range);
  a->perm->values = b->start;
  carrier c;
  c.measure = 3;
  const std::unique_ptr<kx::polish_indexes> x = kx::polish_indexes_build(*b->domain, *b->range);
  std::unique_ptr<kx::polish_workspace> w = kx::polish_workspace_malloc(*x);
  kx::polish_begin(*w, *a, c);
  kx::stream rng = kx::stream_for(1, 2, 3);
  const long before = allocations.load();
  long moves = 0;
  long taken = 0;
  long neighbours = 0;
  for (auto _ : state) {
    const kx::polish_move m = propose(*w, rng);
    // The work a move must do: the neighbours of the two domain vertices
    // and of their images, old and new (counted outside the timing's
    // library code, as a check that it does not grow with the network).
    {
      const int32_t v = m.target_is_range != 0 ? -1 : m.v;
      const int32_t r2 = m.target_is_range != 0 ? m.v : w->perm[v];
      neighbours +=
          kx::pair_degree(*w->domain_nb, m.u) + kx::pair_degree(*w->range_nb, w->perm[m.u]) +
          kx::pair_degree(*w->range_nb, r2) + (v >= 0 ? kx::pair_degree(*w->domain_nb, v) : 0);
    }
    const kx::polish_delta d = kx::polish_evaluate(*w, m);
    if (apply && d.score > w->score + 1e-12) {
      kx::polish_apply(*w, m, d);
      ++taken;
    }
    benchmark::DoNotOptimize(d.score);
    ++moves;
  }
  state.counters["allocs"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(moves);
  state.counters["accepted"] = static_cast<double>(taken) / static_cast<double>(moves);
  state.counters["neighbours"] = static_cast<double>(neighbours) / static_cast<double>(moves);
  state.SetItemsProcessed(moves);
}

void polish_setup(benchmark::State& state, const bench_pair* b) {
  std::unique_ptr<alignment> a = alignment_calloc(*b->domain, *b->range);
  a->perm->values = b->start;
  carrier c;
  c.measure = 3;
  const std::unique_ptr<kx::polish_indexes> x = kx::polish_indexes_build(*b->domain, *b->range);
  std::unique_ptr<kx::polish_workspace> w = kx::polish_workspace_malloc(*x);
  for (auto _ : state) {
    kx::polish_begin(*w, *a, c);
    benchmark::DoNotOptimize(w->score);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int32_t n : {1000, 10000, 100000}) {
    pairs_made().push_back(make_pair(n));
    const bench_pair* b = pairs_made().back().get();
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("polish_move/" + size).c_str(), time_polish_move, b, true)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(("polish_evaluate/" + size).c_str(), time_polish_move, b, false)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark(("polish_begin/" + size).c_str(), polish_setup, b)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
