// The memory a run needs, against the memory the process can obtain.
#include "search/memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/files.h"
#include "model/crossover.h"
#include "scoring/alignment.h"
#include "scoring/composite.h"

namespace kx {

uint64_t kx_available_memory() {
  // MemAvailable already counts what the page cache would give back; free
  // swap can be had on top of it, at a price in speed.
  uint64_t available_kb = 0;
  uint64_t swap_kb = 0;
  bool found = false;
  if (kx_file meminfo = kx_open("/proc/meminfo", "r")) {
    char key[64];
    unsigned long long value = 0;
    while (std::fscanf(meminfo.get(), "%63s %llu kB ", key, &value) == 2) {
      if (std::strcmp(key, "MemAvailable:") == 0) {
        available_kb = value;
        found = true;
      } else if (std::strcmp(key, "SwapFree:") == 0) {
        swap_kb = value;
      }
    }
  }
  if (found) return (available_kb + swap_kb) * 1024;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;  // unknown: refuse nothing
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

double kx_run_memory(const graph& first, const graph& second, int32_t population_size,
                     int32_t elite_count, int32_t generations, int32_t threads, bool node_data) {
  // Doubles, so that no product of 32-bit counts can overflow.
  const bool swapped = first.vertex_count > second.vertex_count;
  const graph& domain = swapped ? second : first;
  const graph& range = swapped ? first : second;
  const double n = range.vertex_count;
  const double ed = domain.edge_count;
  const double er = range.edge_count;
  const double e = ed + er;
  // Every heap block costs some bookkeeping besides its payload.
  constexpr double kBlock = 16.0;
  constexpr double kInt = sizeof(int32_t);
  constexpr double kPointer = sizeof(void*);

  // Members and offspring: a slot, the record, its permutation record and
  // the permutation's values; the offspring area has a spare slot each.
  const double offspring = static_cast<double>(population_size) - elite_count;
  const double alignments = static_cast<double>(population_size) + offspring;
  // Small ranges add a memo of 12 bytes per range edge (see alignment).
  const double memo =
      er <= kx_memo_max_entries ? er * sizeof(duration_memo) + kBlock : 0.0;
  const double per_alignment =
      kPointer + sizeof(alignment) + sizeof(permutation) + kInt * n + 3 * kBlock + memo;
  double bytes = alignments * per_alignment + offspring * kPointer;
  // The best score of every generation.
  bytes += (static_cast<double>(generations) + 1) * sizeof(float);
  // The node matrix; transposing it holds two copies for a moment.
  if (node_data) {
    const double matrix =
        static_cast<double>(first.vertex_count) * second.vertex_count * sizeof(float);
    bytes += swapped ? 2 * matrix : matrix;
  }
  // Scoring scratch per thread: arrays over the range's vertices and over
  // the entries of both networks (see compute_aux_space); the plan that all
  // threads share is counted once.
  const double compute = 7 * kInt * n +
                         e * (3 * kInt + 2 * sizeof(compmatelt) + sizeof(list_duration)) +
                         ed * (2 * kInt) + sizeof(compute_aux_space) +
                         n * (kInt + sizeof(vertex_mark)) + ed * 2 * kInt;
  bytes += kInt * n + er * (kInt + sizeof(compmatelt) + sizeof(list_duration)) +
           ed * (2 * kInt + sizeof(compmatelt) + sizeof(list_duration)) + sizeof(composite_plan) +
           kInt * domain.vertex_count + ed * 2 * (2 * kInt + sizeof(list_duration));
  // Crossover scratch per thread: three permutations and the mark bits.
  const double tensor =
      3 * (kInt * n + sizeof(permutation) + kBlock) + n / 8 + sizeof(tensor_aux_space);
  // With workers, two worker records per thread.
  constexpr double kWorker = 256.0;
  const double t = threads;
  bytes += t * (compute + tensor) + (threads > 1 ? 2 * t * kWorker : 0.0);
  return bytes;
}

void kx_check_memory(double bytes) {
  const double available = static_cast<double>(kx_available_memory());
  if (!(bytes > available)) return;
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  kx_error("Not enough memory: this run needs about %.1f GiB, but only %.1f GiB are available.",
           bytes / kGiB, available / kGiB);
  kx_quit(1);
}

}  // namespace kx
