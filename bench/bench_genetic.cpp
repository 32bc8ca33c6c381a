// Generations per second of the genetic search on a synthetic pair of
// networks (about 2,000 and 2,500 vertices, 20,000 pairs each, 8 contact
// intervals per pair), population 200 with an elite of 100, at several
// thread counts, unseeded and seeded. Also reports processor time per wall-clock time (waiting
// workers must sleep, so it stays near the number of busy threads) and heap
// allocations per generation (expected 0).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <tuple>

#include "allocation_counter.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/random.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/population.h"

using namespace kx;

namespace {

// A deterministic network: `vertices` names on a ring (so that every vertex
// appears) plus random pairs up to `pairs` distinct ones, each pair with
// `intervals` contacts spread over a day.
std::string synthetic_network(int vertices, int pairs, int intervals, unsigned seed) {
  std::mt19937 gen(seed);
  std::string text;
  text.reserve(static_cast<size_t>(pairs) * static_cast<size_t>(intervals) * 28);
  auto add_pair = [&](int a, int b) {
    for (int k = 0; k < intervals; ++k) {
      const unsigned t =
          (static_cast<unsigned>(k) * 86400u / static_cast<unsigned>(intervals)) + gen() % 9000u;
      const unsigned len = 20u + gen() % 400u;
      text += std::to_string(t) + " " + std::to_string(t + len) + " v" + std::to_string(a) + " v" +
              std::to_string(b) + "\n";
    }
  };
  for (int v = 0; v < vertices; ++v) add_pair(v, (v + 1) % vertices);
  for (int e = vertices; e < pairs; ++e) {
    const int a = static_cast<int>(gen() % static_cast<unsigned>(vertices));
    int b = static_cast<int>(gen() % static_cast<unsigned>(vertices - 1));
    if (b >= a) ++b;
    add_pair(a, b);
  }
  return text;
}

struct bench_networks {
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  std::unique_ptr<carrier> context;
};

const bench_networks& networks() {
  static const bench_networks n = [] {
    bench_networks out;
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string d = dir + "/korvex-bench-genetic-domain-" + std::to_string(getpid()) + ".txt";
    const std::string r = dir + "/korvex-bench-genetic-range-" + std::to_string(getpid()) + ".txt";
    for (const auto& [path, vertices, seed] : {std::tuple{d, 2000, 1u}, std::tuple{r, 2500, 2u}}) {
      std::FILE* f = std::fopen(path.c_str(), "w");
      const std::string text = synthetic_network(vertices, 20000, 8, seed);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    out.domain = graph_read(d.c_str());
    out.range = graph_read(r.c_str());
    out.context = carrier_create(*out.domain, *out.range, 3, 1.0f, nullptr);
    std::remove(d.c_str());
    std::remove(r.c_str());
    return out;
  }();
  return n;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Generations of one population, unseeded (the process-wide generator) or
// seeded (a stream per child).
void run_generations(benchmark::State& state, bool seeded) {
  const bench_networks& n = networks();
  const int32_t threads = static_cast<int32_t>(state.range(0));
  kx_srand(12345);
  auto p = population_malloc(*n.context, 200, 100, 1, *n.domain, *n.range, threads, 0);
  if (seeded) population_seed(*p, 12345);
  population_shuffle(*p, *n.context);
  population_sort(*p, *n.context);
  int32_t generation = 1;
  long in_generations = 0;
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    population_step_roulette(*p, *n.context, generation++);
    in_generations += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(p->members[0]->score);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["generations_per_s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  state.counters["cpu_per_wall"] = cpu / wall;
  state.counters["allocs_per_gen"] = static_cast<double>(in_generations) / iterations;
  state.counters["best_score"] = p->members[0]->score;
  population_delete(std::move(p));
}

void BM_Generation(benchmark::State& state) { run_generations(state, false); }
void BM_GenerationSeeded(benchmark::State& state) { run_generations(state, true); }

BENCHMARK(BM_Generation)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    // The same generations at every thread count: the cost of scoring
    // changes slowly as the search moves.
    ->Iterations(60);
BENCHMARK(BM_GenerationSeeded)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// The breeding of one generation's children alone (no scoring), on one
// thread, from the process-wide generator or from a stream per child: the
// cost of the draws themselves, apart from the search path that the two
// modes take.
void BM_BreedOffspring(benchmark::State& state) {
  const bench_networks& n = networks();
  const bool seeded = state.range(0) != 0;
  kx_srand(12345);
  auto p = population_random(*n.context, 200, 100, 1, *n.domain, *n.range, 1, 0);
  std::unique_ptr<alignment>* const m = p->members.data();
  float sum = 0.0f;
  for (int32_t j = 0; j < p->size; ++j) sum += m[j]->score;
  roulette_prepare(p->wheel, m, p->size, sum);
  int32_t generation = 1;
  for (auto _ : state) {
    for (int32_t k = 0; k < p->offspring_count; ++k) {
      alignment& child = *m[p->size + k];
      if (seeded) {
        stream s = stream_for(7, kx_stream_child(generation), static_cast<uint64_t>(k));
        breed_child(p->wheel, m, child, *p->tensor_spaces[0], draw_source{&s});
      } else {
        breed_child(p->wheel, m, child, *p->tensor_spaces[0], draw_source{});
      }
    }
    ++generation;
    benchmark::DoNotOptimize(m[p->size]->perm->values.data());
  }
  population_delete(std::move(p));
}

BENCHMARK(BM_BreedOffspring)->ArgName("seeded")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A population whose workers have nothing to do: processor time while the
// main thread sleeps shows whether waiting workers spin.
void BM_IdleWorkers(benchmark::State& state) {
  const bench_networks& n = networks();
  const int32_t threads = static_cast<int32_t>(state.range(0));
  auto p = population_random(*n.context, 200, 100, 1, *n.domain, *n.range, threads, 0);
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  for (auto _ : state) {
    usleep(20000);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  state.counters["cpu_per_wall"] = (process_cpu_seconds() - cpu_before) / wall;
  population_delete(std::move(p));
}

BENCHMARK(BM_IdleWorkers)->ArgName("threads")->Arg(8)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
