// The population of the genetic search: members ordered best first, the
// offspring area, the per-thread scratch, the worker records and the
// best-score history; its construction, release and small operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/random.h"
#include "base/zeroed.h"
#include "model/carrier.h"
#include "model/crossover.h"
#include "model/graph.h"
#include "scoring/alignment.h"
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

/// What one hand-off to the workers does, one item per slot.
enum class crew_job : int32_t {
  score,          ///< scores the unscored members among slots 0 .. count-1
  shuffle_score,  ///< seeded runs: shuffles slot first + k from its own stream, then scores it
  breed_score     ///< breeds child slot size + k and scores it
};

/// The worker threads of a population with thread_count > 1:
/// thread_count - 1 workers, each asleep until a hand-off, and the main
/// thread as one more hand. Every hand takes the next item from one shared
/// counter until none is left, so a hand-off costs one wake-up and one wait
/// whatever the share each thread ends up doing.
struct work_crew {
  std::vector<std::thread> threads;  ///< thread k uses the scratch of index k + 1
  std::mutex mutex;                  ///< guards everything below but `next`
  std::condition_variable wake;      ///< a new round, or the stop request
  std::condition_variable done;      ///< the last busy worker has finished its round
  int64_t round = 0;                 ///< counts hand-offs
  bool stop = false;                 ///< the population is going away: workers return
  int32_t busy = 0;                  ///< workers not yet finished with the round
  crew_job job = crew_job::score;
  int32_t first = 0;       ///< slot of item 0 (shuffle_score)
  int32_t count = 0;       ///< items in the round
  int32_t generation = 0;  ///< names the child streams of a seeded breed_score
  const struct carrier* carrier = nullptr;
  std::atomic<int32_t> next{0};  ///< the next item to take
};

/// Stream names of seeded runs that no generation number can take: the
/// main-thread stream (quicksort pivots), the initial shuffles and the
/// completion of alignments read from files.
constexpr uint64_t kx_stream_main = uint64_t{1} << 62;
constexpr uint64_t kx_stream_shuffle = (uint64_t{1} << 62) + 1;
/// Seeded runs: the random completion of alignment files read into slots.
constexpr uint64_t kx_stream_read = (uint64_t{1} << 62) + 2;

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
  work_crew crew;      ///< no threads when thread_count is 1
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
/// Puts the population in seeded mode before anything is drawn: from then
/// on the quicksort pivots of the main thread come from
/// stream_for(seed, kx_stream_main, 0), the initial shuffle of slot k from
/// stream_for(seed, kx_stream_shuffle, k) and every draw of child k of
/// generation g (first parent, second parent, crossover) from
/// stream_for(seed, g, k). The results then depend on the seed alone, not
/// on the thread count or on which thread does which work.
void population_seed(population& p, uint64_t seed);
/// Where the main thread's draws come from: the main stream in seeded
/// mode, the process-wide generator otherwise.
inline draw_source population_draws(population& p) {
  return p.seeded ? draw_source{&p.main_stream} : draw_source{};
}
/// Shuffles the permutations of slots first .. size-1 and marks them
/// unscored. Unseeded: on the calling thread in slot order, from the
/// process-wide generator, exactly as alignment_randomize in a loop.
/// Seeded: each slot from its own stream, on the workers when there are
/// some (which score them at the same time).
void population_shuffle(population& p, const carrier& c, int32_t first = 0);
/// Ends the workers and releases the population and everything it owns.
void population_delete(std::unique_ptr<population> p);
/// population_malloc, population_shuffle of slots 0 .. size-1, then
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
