// The population of the genetic search: members ordered best first, the
// offspring area, the per-thread scratch, the worker records and the
// best-score history; its construction, release and small operations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/zeroed.h"
#include "model/carrier.h"
#include "model/crossover.h"
#include "model/graph.h"
#include "scoring/alignment.h"
#include "scoring/composite.h"

namespace kx {

struct population;

/// Values of a worker's `pending` flag.
enum : int32_t {
  kx_pending_idle = 0,  ///< no work handed out, or the last work is finished
  kx_pending_work = 1,  ///< work handed out and not yet finished
  kx_pending_stop = -1  ///< the population is going away: the worker returns
};

/// One scoring worker. Scores slots index, index + T, ... below `size`.
struct compute_slice {
  struct population* population = nullptr;
  const struct carrier* carrier = nullptr;
  int32_t index = 0;
  std::thread thread;
  std::condition_variable cond;  ///< signalled after every change of `pending`
  std::mutex mutex;              ///< guards `pending`
  int32_t pending = kx_pending_idle;
};

/// One crossover worker. Breeds child slots size + index, size + index + T, ...
struct tensor_slice {
  struct population* population = nullptr;
  float score_sum = 0.0f;  ///< sum of the scores of slots 0 .. size-1 this generation
  int32_t index = 0;
  std::thread thread;
  std::condition_variable cond;
  std::mutex mutex;
  int32_t pending = kx_pending_idle;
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
  std::vector<compute_slice> compute_slices;                       ///< empty when thread_count is 1
  std::vector<tensor_slice> tensor_slices;                         ///< empty when thread_count is 1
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
/// running workers. Members are neither shuffled nor scored.
std::unique_ptr<population> population_malloc(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads, int32_t swapped);
/// Ends the workers and releases the population and everything it owns.
void population_delete(std::unique_ptr<population> p);
/// population_malloc, a shuffle of slots 0 .. size-1 in slot order, then
/// population_sort. Kept as interface; the run driver does the same three
/// steps itself.
std::unique_ptr<population> population_random(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads, int32_t swapped);
/// "EC %p %d: %d\n" for every slot, offspring area included. A debugging
/// aid kept as interface; the program does not call it.
void population_print(const population& p);
/// Writes slot 0 as an alignment file. Kept as interface; the program does
/// not call it.
void population_save_best(const population& p, const char* path);

}  // namespace kx
