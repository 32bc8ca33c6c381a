// The memory a run needs, estimated from the records it will allocate, and
// the check that refuses a run too big for the machine before it starts.
#pragma once

#include <cstdint>

#include "model/graph.h"

namespace kx {

/// Bytes the process can still obtain: MemAvailable plus SwapFree from
/// /proc/meminfo, or the size of physical memory when that file cannot be
/// read.
uint64_t kx_available_memory();
/// About how many bytes a run allocates beyond its two networks: the members
/// and offspring (each a permutation of the range's vertices), the
/// best-score history, the node matrix (twice when it is transposed), and
/// the scoring and crossover scratch of every thread.
double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data);
/// Ends the run with "Not enough memory: this run needs about %.1f GiB, but
/// only %.1f GiB are available." when `bytes` exceed kx_available_memory(),
/// so that a run too big for the machine stops before it starts instead of
/// being killed by the system part-way through.
void kx_check_memory(double bytes);

}  // namespace kx
