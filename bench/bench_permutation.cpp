// One cycle crossover between two random parents, per degree. Reports the
// time per permutation entry and the number of heap allocations made inside
// tensor (counted by a replaced global operator new in this program only);
// any allocation on the crossover path fails the benchmark.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "allocation_counter.h"
#include "base/errors.h"
#include "base/random.h"
#include "model/crossover.h"
#include "model/permutation.h"

using namespace kx;

namespace {

void BM_tensor(benchmark::State& state) {
  const auto degree = static_cast<int32_t>(state.range(0));
  kx_srand(12345u);
  auto parent1 = permutation_calloc(degree);
  auto parent2 = permutation_calloc(degree);
  auto child = permutation_calloc(degree);
  permutation_randomize(*parent1);
  permutation_randomize(*parent2);
  const int64_t before_space = allocations.load();
  auto space = tensor_aux_space_malloc(degree);
  if (allocations.load() == before_space) {
    state.SkipWithError("the allocation counter is not in effect");
    return;
  }

  int64_t made = 0;
  for (auto _ : state) {
    const int64_t before = allocations.load(std::memory_order_relaxed);
    tensor(*child, *parent1, *parent2, *space);
    made += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(child->values.data());
    benchmark::ClobberMemory();
  }

  // Seconds per element, shown with an SI prefix (e.g. "9.5n" is 9.5 ns).
  state.counters["time_per_element"] = benchmark::Counter(
      static_cast<double>(degree),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_in_tensor"] = static_cast<double>(made);
  if (made != 0) state.SkipWithError("tensor allocated on the crossover path");
  tensor_aux_space_delete(std::move(space));
}

}  // namespace

BENCHMARK(BM_tensor)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
