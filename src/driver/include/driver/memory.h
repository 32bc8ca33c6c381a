// The memory a run needs, estimated from the records it will allocate, and
// the check that refuses a run too big for the machine before it starts.
#pragma once

#include <cstdint>

#include "driver/quality_setup.h"
#include "model/graph.h"
#include "scoring/carrier.h"

namespace kx {

/// Bytes the process can still obtain: MemAvailable plus SwapFree from
/// /proc/meminfo (or the size of physical memory when that file cannot be
/// read), and no more than is left under the address-space limit
/// (RLIMIT_AS, less what the process has mapped) and under the memory limit
/// of the process's control group (cgroup v2 memory.max or v1
/// memory.limit_in_bytes, less current usage) when there are such limits.
/// An address-space limit also counts pages a run reserves but never
/// touches; a run over it ends with an allocation message instead.
uint64_t kx_available_memory();
/// About how many bytes a run touches beyond its two networks: the sum of
/// what its records say they allocate (population_bytes: the population,
/// its members and offspring, the scoring and crossover scratch of every
/// thread and the workers; carrier_bytes: the pages of the node matrix that
/// a node file of `node_file_bytes` bytes can write, all of them when the
/// size is not known), and the best-score history of the generations it
/// reaches (at most the first 2^20 counted).
/// A node file held sparse (`form`) counts the pairs of its lines instead of
/// the matrix pages (carrier_sparse_bytes); with `quality`, the extensions
/// it asks for count too (quality_bytes), with at most `anchors` known
/// pairs.
double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data,
                     uint64_t node_file_bytes = UINT64_MAX, node_form form = node_form::dense,
                     const quality_settings* quality = nullptr, int32_t anchors = 0);
/// The resident size of the process now and its peak so far (VmRSS and
/// VmHWM of /proc/self/status), in bytes; false when they cannot be read.
/// What a run already holds when its estimate is made (the program itself,
/// the two networks, what reading them left) is measured, not counted.
bool kx_resident_memory(uint64_t& now, uint64_t& peak);
/// The peak a run will reach: the larger of the peak so far and what is
/// resident now plus `future` bytes still to be allocated (kx_run_memory).
/// Without /proc, `future` alone.
double kx_run_peak(double future);
/// Ends the run with "Not enough memory: this run needs about %.1f GiB, but
/// only %.1f GiB are available." (each amount in MiB when it is below 1 GiB)
/// when `bytes` exceed kx_available_memory(),
/// so that a run too big for the machine stops before it starts instead of
/// being killed by the system part-way through.
void kx_check_memory(double bytes);

}  // namespace kx
