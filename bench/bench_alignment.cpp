// DS3 scoring of random alignments against the least work any DS3 scorer
// must do: one sequential pass that reads every interval of both networks
// once and sums their lengths. Three cases: a synthetic pair (2,000 and
// 2,500 vertices, 20,000 pairs each, 8 intervals per pair), primary school
// against its perturbed copy, and the sparse infectious network against
// itself. The literal step-by-step composite build from the tests is timed
// too, for comparison, and the scoring with every memo emptied first.
// "allocs" counts heap allocations per scoring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/random.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "reference_scorer.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "scoring/scoring.h"

using namespace kx;

namespace {

struct bench_case {
  std::string name;
  std::unique_ptr<graph> g, h;  // owned networks (h may be null: g against itself)
  const graph* domain = nullptr;
  const graph* range = nullptr;
};

int32_t draw(int32_t n) { return kx_rand() % n; }

/// n vertices, `pairs` distinct random pairs, each with `per_pair` disjoint
/// intervals of 20 .. 400 time units separated by gaps of 1 .. 5,000.
std::unique_ptr<graph> synthetic(int32_t n, int32_t pairs, int32_t per_pair, const char* prefix) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = prefix;
    name += std::to_string(i);
    names.push_back(name);
  }
  std::vector<pair_events> list;
  std::vector<std::vector<bool>> used(static_cast<size_t>(n),
                                      std::vector<bool>(static_cast<size_t>(n)));
  while (static_cast<int32_t>(list.size()) < pairs) {
    const int32_t u = draw(n);
    const int32_t v = draw(n);
    if (u == v || used[static_cast<size_t>(u)][static_cast<size_t>(v)]) continue;
    used[static_cast<size_t>(u)][static_cast<size_t>(v)] =
        used[static_cast<size_t>(v)][static_cast<size_t>(u)] = true;
    pair_events p;
    p.u = u;
    p.v = v;
    float t = static_cast<float>(draw(20000));
    for (int32_t k = 0; k < per_pair; ++k) {
      t += static_cast<float>(1 + draw(5000));
      const float s = t;
      t += static_cast<float>(20 + draw(381));
      p.events.push_back({s, t});
    }
    list.push_back(std::move(p));
  }
  return make_graph(names, list);
}

std::vector<std::unique_ptr<bench_case>>& cases() {
  static std::vector<std::unique_ptr<bench_case>> all;
  return all;
}

void add_case(const std::string& name, std::unique_ptr<graph> g, std::unique_ptr<graph> h) {
  auto c = std::make_unique<bench_case>();
  c->name = name;
  c->g = std::move(g);
  c->h = std::move(h);
  const graph* other = c->h ? c->h.get() : c->g.get();
  // As the run driver does: the network with fewer vertices is the domain.
  const bool g_domain = c->g->vertex_count <= other->vertex_count;
  c->domain = g_domain ? c->g.get() : other;
  c->range = g_domain ? other : c->g.get();
  cases().push_back(std::move(c));
}

struct scoring_setup {
  std::vector<std::unique_ptr<alignment>> alignments;
  std::unique_ptr<compute_aux_space> space;
  carrier ds3;
};

scoring_setup setup(const bench_case& c) {
  scoring_setup s;
  kx_srand(20240607);
  for (int i = 0; i < 16; ++i) {
    s.alignments.push_back(alignment_calloc(*c.domain, *c.range));
    alignment_randomize(*s.alignments.back());
  }
  s.space = compute_aux_space_malloc(*c.domain, *c.range);
  s.ds3.measure = 3;
  return s;
}

void score_fast(benchmark::State& state, const bench_case* c) {
  scoring_setup s = setup(*c);
  size_t i = 0;
  long before = allocations.load();
  long iterations = 0;
  for (auto _ : state) {
    alignment& a = *s.alignments[i++ % s.alignments.size()];
    alignment_compute(a, s.ds3, *s.space);
    benchmark::DoNotOptimize(a.score);
    ++iterations;
  }
  state.counters["allocs"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(iterations);
}

/// The same scorings with every memo emptied first (the emptying is timed
/// too): what a scoring costs when no earlier one met the same pairs. The
/// loop above rescores the same 16 alignments, so from the second round on
/// it finds every conserved pair in the alignment's own memo.
void score_without_memos(benchmark::State& state, const bench_case* c) {
  scoring_setup s = setup(*c);
  size_t i = 0;
  for (auto _ : state) {
    alignment& a = *s.alignments[i++ % s.alignments.size()];
    std::fill(a.memo.begin(), a.memo.end(), duration_memo{});
    std::fill(s.space->spare_memo.begin(), s.space->spare_memo.end(), duration_memo{});
    alignment_compute(a, s.ds3, *s.space);
    benchmark::DoNotOptimize(a.score);
  }
}

void build_only(benchmark::State& state, const bench_case* c) {
  scoring_setup s = setup(*c);
  size_t i = 0;
  for (auto _ : state) {
    alignment_composite_graph(*s.alignments[i++ % s.alignments.size()], *s.space);
    benchmark::DoNotOptimize(s.space->row_start.back());
  }
}

void score_literal(benchmark::State& state, const bench_case* c) {
  scoring_setup s = setup(*c);
  literal_composite literal;
  literal_score(*s.alignments[0], s.ds3, literal);  // size the arrays once
  size_t i = 0;
  for (auto _ : state) {
    const literal_scores r =
        literal_score(*s.alignments[i++ % s.alignments.size()], s.ds3, literal);
    benchmark::DoNotOptimize(r.score);
  }
}

/// Reads every interval of both networks once, in storage order, and sums
/// their lengths in one float.
void interval_pass(benchmark::State& state, const bench_case* c) {
  for (auto _ : state) {
    float sum = 0.0f;
    for (const graph* g : {c->domain, c->range}) {
      const spmat& A = g->adjacency;
      for (int32_t k = 0; k < A.nnz; ++k) {
        const dymatelt& e = A.values[static_cast<size_t>(k)];
        const float* s = e.start.data();
        const float* t = e.end.data();
        for (int32_t j = 0; j < e.len; ++j) sum += t[j] - s[j];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

std::string data_dir() {
  const std::string dir = std::string(KORVEX_SOURCE_DIR) + "/../shared/data/temporal";
  std::FILE* f = std::fopen((dir + "/README.md").c_str(), "r");
  if (f == nullptr) return "";
  std::fclose(f);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  kx_srand(12345);
  auto domain = synthetic(2000, 20000, 8, "d");
  auto range = synthetic(2500, 20000, 8, "r");
  add_case("synthetic", std::move(domain), std::move(range));
  const std::string dir = data_dir();
  if (!dir.empty()) {
    const std::string school = dir + "/sp_primary_school.txt";
    const std::string perturbed = dir + "/derived/sp_primary_school.perturbed.txt";
    const std::string infectious = dir + "/sp_infectious.txt";
    add_case("primary_school", graph_read(school.c_str()), graph_read(perturbed.c_str()));
    add_case("infectious", graph_read(infectious.c_str()), nullptr);
  }
  for (const auto& c : cases()) {
    const bench_case* p = c.get();
    benchmark::RegisterBenchmark(("ds3/" + c->name).c_str(), score_fast, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ds3_no_memo/" + c->name).c_str(), score_without_memos, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("interval_pass/" + c->name).c_str(), interval_pass, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("composite_build/" + c->name).c_str(), build_only, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("literal_ds3/" + c->name).c_str(), score_literal, p)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
