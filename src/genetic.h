// The genetic search: run driver, population, ordering, generation step,
// worker threads, initial population from files and run statistics.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct alignment;
struct carrier;
struct compute_aux_space;
struct graph;
struct population;
struct tensor_aux_space;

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
  std::vector<std::unique_ptr<tensor_aux_space>> tensor_spaces;   ///< one per thread
  std::vector<std::unique_ptr<compute_aux_space>> compute_spaces;  ///< one per thread
  std::vector<compute_slice> compute_slices;  ///< empty when thread_count is 1
  std::vector<tensor_slice> tensor_slices;    ///< empty when thread_count is 1
  std::vector<float> best_scores;             ///< generations + 1 entries
  double elapsed_time = 0.0;

  population() = default;
  population(const population&) = delete;
  population& operator=(const population&) = delete;
  /// Ends and joins the workers, then releases members and scratch.
  ~population();
};

// --- population ---------------------------------------------------------------

/// A population of `size` members plus size - elite_count offspring slots, all
/// identity alignments of domain onto range with the given `swapped`, one
/// scoring and one crossover scratch per thread, and, with threads > 1, the
/// running workers. Members are neither shuffled nor scored.
std::unique_ptr<population> population_malloc(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads,
                                              int32_t swapped);
/// Ends the workers and releases the population and everything it owns.
void population_delete(std::unique_ptr<population> p);
/// population_malloc, a shuffle of slots 0 .. size-1 in slot order, then
/// population_sort.
std::unique_ptr<population> population_random(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads,
                                              int32_t swapped);
/// "EC %p %d: %d\n" for every slot, offspring area included (debugging aid).
void population_print(const population& p);
/// Writes slot 0 as an alignment file.
void population_save_best(const population& p, const char* path);

// --- ordering ---------------------------------------------------------------

/// Scores every unscored member of slots 0 .. size-1 (in the workers when
/// thread_count > 1), then orders those slots best first.
void population_sort(population& p, const carrier& c);
/// Orders array[lo .. hi-1] best first: randomised quicksort (one kx_rand()
/// per partition of 11 or more elements), insertion sort for 3 to 10
/// elements, one exchange test for 2. Moves pointers only.
void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi);
/// sub_quick_locally_insertion over array[0 .. n-1].
void quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t n);
/// One partition step with array[lo] as the pivot; returns the pivot's final
/// index. Ranges of at most two elements: exchanges first and last, returns hi-1.
int32_t partition(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi);
/// Insertion sort of array[lo .. hi-1], best first; an element passes over
/// neighbours of equal score, so among ties the later one ends first.
void insertion_sort(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi);

// --- generation step -----------------------------------------------------------

/// One roulette draw over members[0 .. count-1] with total weight
/// sum + count (member weight: score + 1). Draws exactly one kx_rand().
/// Returns count - 1 when no slot's running weight exceeds the draw point.
int32_t roulette(const std::unique_ptr<alignment>* members, int32_t count, float sum);
/// Chooses the two parents of one child among members[0 .. size-1], where
/// `sum` is the sum of their scores. Normally two roulette draws, the second
/// repeated until it differs from the first. Degenerate weights never loop:
/// a single member pairs with itself; a total weight sum + size that is not
/// finite draws both parents uniformly (the second among the other slots);
/// otherwise after 64 roulette redraws the second is drawn uniformly among
/// the slots other than the first's.
void select_parents(const std::unique_ptr<alignment>* members, int32_t size, float sum,
                    int32_t* first, int32_t* second);
/// Breeds the offspring area from roulette-chosen parents, exchanges it with
/// the non-elite slots and reorders. `generation` plays no part.
void population_step_roulette(population& p, const carrier& c, int32_t generation);

// --- worker bodies ---------------------------------------------------------------

void slice_alignment_compute(compute_slice* slice);
void slice_alignment_tensor(tensor_slice* slice);

// --- initial population from files ---------------------------------------------

/// A scored, ordered population whose first members are read from the
/// alignment files listed in `path` (names relative to its directory); the
/// members without an entry are random.
std::unique_ptr<population> population_read(const carrier& c, int32_t size, int32_t elite_count,
                                            int32_t generations, const graph& domain,
                                            const graph& range, const char* path,
                                            int32_t threads, int32_t swapped);

// --- run statistics ---------------------------------------------------------------

/// Prints the statistics entry of slot 0 to standard output, then writes it
/// to `path` opened with `mode` ("w" or "a"). Generation -1 is labelled final.
void population_save_best_stats(int32_t generation, const population& p, const char* path,
                                const char* mode);

/// The run summary: "KORVEX has finished running.\n" and the three final
/// messages, filled at the end of run_simulation.
extern std::string kx_finalstr;

// --- run driver -------------------------------------------------------------------

/// The early stopping rule after generation i: true when i > 500 and the
/// best score has gained less than 0.0001 over the last 500 generations, in
/// single precision (a NaN gain never stops).
bool run_converged(const std::vector<float>& best_scores, int32_t i);

/// One whole run: reads both networks, searches, writes every output under
/// `output_file_prefix`. Every failure inside ends the process.
void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads);
