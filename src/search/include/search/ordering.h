// Population ordering: scoring the unscored members, then a randomised
// quicksort over alignment pointers, best first, with special cases for
// short ranges.
#pragma once

#include <cstdint>
#include <memory>

#include "base/random.h"
#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

/// Scores every unscored member of slots 0 .. size-1 (in the workers when
/// thread_count > 1), then orders those slots best first, the pivots drawn
/// on the calling thread from population_draws(p).
void population_sort(population& p, const carrier& c);
/// population_malloc, population_shuffle of slots 0 .. size-1, then
/// population_sort. The run does the same steps itself, with seeded mode
/// switched on before the shuffle when it has a seed.
std::unique_ptr<population> population_random(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads, int32_t swapped);
/// Orders array[lo .. hi-1] best first: randomised quicksort (one kx_rand()
/// per partition of 11 or more elements), insertion sort for 3 to 10
/// elements, one exchange test for 2. Moves pointers only.
void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi);
/// The same ordering with its pivot draws taken from `draws`.
void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi, draw_source draws);
/// sub_quick_locally_insertion over array[0 .. n-1]; the program does not
/// call it.
void quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t n);
/// One partition step with array[lo] as the pivot; returns the pivot's final
/// index. Ranges of at most two elements: exchanges first and last, returns
/// hi-1. The quicksort runs the same step (for its ranges of 11 or more).
int32_t partition(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi);
/// Insertion sort of array[lo .. hi-1], best first; an element passes over
/// neighbours of equal score, so among ties the later one ends first.
void insertion_sort(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi);

}  // namespace kx
