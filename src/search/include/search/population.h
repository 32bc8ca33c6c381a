// The population of the genetic search: members ordered best first, the
// offspring area, the per-thread scratch, the worker team and the
// best-score history; its construction, release and small operations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/parallel.h"
#include "base/random.h"
#include "base/zeroed.h"
#include "model/crossover.h"
#include "model/graph.h"
#include "scoring/alignment.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

namespace kx {

struct population;

/// The running weights of one generation's roulette, computed once per
/// generation by roulette_prepare (search/generation.h) in the order and
/// precision of the walk over the members: running[0] = weight 0, then
/// running[j] = running[j-1] + weight j in single precision, weight j being
/// score j + 1.
struct roulette_wheel {
  std::vector<float> running;  ///< at least `count` entries; sized once by population_malloc
  int32_t count = 0;
  float total = 0.0f;  ///< sum + count, the scale of every draw point
  bool finite = true;  ///< total is finite; otherwise parents are drawn uniformly
  /// The running weights never decrease (no NaN), so a binary search finds
  /// the walk's slot.
  bool ordered = false;
  /// At least two slots can be drawn, so a second parent distinct from the
  /// first can always be drawn by roulette.
  bool others_drawable = false;
};

/// The state of the search. Slots 0 .. size-1 of `members` are the
/// population proper, best first after every ordering; slots size ..
/// size + offspring_count - 1 are the offspring area. `members` is sized once
/// and never moves: the workers keep its address.
struct population {
  std::vector<std::unique_ptr<alignment>> members;
  /// Scratch for the slot exchange; empty between generations.
  std::vector<std::unique_ptr<alignment>> spare;
  int32_t size = 0;
  int32_t elite_count = 0;
  int32_t offspring_count = 0;
  int32_t thread_count = 1;
  std::vector<std::unique_ptr<tensor_aux_space>> tensor_spaces;    ///< one per thread
  std::vector<std::unique_ptr<compute_aux_space>> compute_spaces;  ///< one per thread
  roulette_wheel wheel;  ///< this generation's running weights
  /// Seeded mode (population_seed): every draw comes from a stream of
  /// `seed` and none from the process-wide generator.
  bool seeded = false;
  uint64_t seed = 0;
  stream main_stream;  ///< seeded mode: the draws of the main thread
  /// The hands that score, shuffle and breed: the main thread and
  /// thread_count - 1 workers (search/workers.h), hand k using the scratch
  /// of index k.
  std::unique_ptr<worker_team> team;
  /// Known pairs every member holds (population_hold_anchors), or null. The
  /// crossover keeps a pair that both parents hold, so only the members
  /// made otherwise (shuffled, read, seeded, polished) need to be held.
  const anchor_set* anchors = nullptr;
  /// generations + 1 entries, zero pages until a generation writes them
  zeroed_array<float> best_scores;
  double elapsed_time = 0.0;

  population() = default;
  population(const population&) = delete;
  population& operator=(const population&) = delete;
  /// Ends and joins the workers before the members and scratch they use go.
  ~population();
};

/// A population of `size` members plus size - elite_count offspring slots, all
/// identity alignments of domain onto range with the given `swapped`, one
/// scoring and one crossover scratch per thread, and, with threads > 1, the
/// running workers. `threads` is first capped by workers_useful_threads
/// (search/workers.h). Members are neither shuffled nor scored, and the
/// population is unseeded: it draws from the process-wide generator.
std::unique_ptr<population> population_malloc(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads, int32_t swapped);
/// The heap bytes population_malloc(c, size, elite_count, generations,
/// domain, range, threads, swapped) allocates, the best-score history
/// aside (zero pages until a generation writes them): the record and its
/// slot arrays, every member and offspring alignment, the scoring and
/// crossover scratch of each thread (the first scoring record with the
/// plan they share) and the worker team. `threads` is capped as
/// population_malloc caps it.
double population_bytes(const graph& domain, const graph& range, int32_t size, int32_t elite_count,
                        int32_t threads);
/// Puts the population in seeded mode before anything is drawn: from then
/// on the quicksort pivots of the main thread come from
/// stream_for(seed, kx_stream_main, 0), the initial shuffle of slot k from
/// stream_for(seed, kx_stream_shuffle, k) and every draw of child k of
/// generation g (first parent, second parent, crossover) from
/// stream_for(seed, g, k). The results then depend on the seed alone, not
/// on the thread count or on which thread does which work.
void population_seed(population& p, uint64_t seed);
/// From now on every member the population shuffles holds the pairs of
/// `anchors` (which must outlive the population); null for none.
inline void population_hold_anchors(population& p, const anchor_set* anchors) {
  p.anchors = anchors != nullptr && anchors->count() > 0 ? anchors : nullptr;
}
/// Where the main thread's draws come from: the main stream in seeded
/// mode, the process-wide generator otherwise.
inline draw_source population_draws(population& p) {
  return p.seeded ? draw_source{&p.main_stream} : draw_source{};
}
/// Shuffles the permutations of slots first .. size-1 and marks them
/// unscored. Unseeded: on the calling thread in slot order, from the
/// process-wide generator, exactly as alignment_randomize in a loop.
/// Seeded: each slot from its own stream, on the workers when there are
/// some (which score them at the same time). Each shuffled member then
/// holds the population's anchors (anchors_hold).
void population_shuffle(population& p, const carrier& c, int32_t first = 0);
/// Ends the workers and releases the population and everything it owns.
void population_delete(std::unique_ptr<population> p);
/// Keeps of a finished search only what its best member needs to be
/// reported and written: ends the workers and releases every member but
/// slot 0, the offspring area, the crossover scratch and the scoring scratch
/// of every thread but the first. The best-score history stays. Nothing may
/// breed or be ordered afterwards.
void population_keep_best(population& p);
/// "EC %p %d: %d\n" for every slot, offspring area included: a debugging
/// aid that the program does not call.
void population_print(const population& p);
/// Writes slot 0 as an alignment file; the program does not call it (the
/// run writes its files through driver/outputs.h).
void population_save_best(const population& p, const char* path);

}  // namespace kx
