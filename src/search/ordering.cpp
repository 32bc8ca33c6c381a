// Population ordering.
#include "search/ordering.h"

#include <utility>

#include "base/random.h"
#include "scoring/scoring.h"

namespace kx {

namespace {

/// a is strictly better (scores strictly higher) than b; NaN is never better.
inline bool better(const alignment& a, const alignment& b, const carrier* c) {
  return alignment_compare(b, a, c) == 1;
}

/// The partition step with the pivot at array[lo], for ranges of three or
/// more: j moves down past elements that do not beat the pivot, i up past
/// elements the pivot does not beat, out-of-place pairs are exchanged, and
/// the pivot ends between the two parts. Returns its index: lo when nothing
/// beats it, hi-1 when it beats nothing.
int32_t partition_step(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                       int32_t hi) {
  const alignment* pivot = array[lo].get();
  int32_t i = lo + 1;
  int32_t j = hi - 1;
  for (;;) {
    while (j > lo && !better(*array[j], *pivot, c)) --j;
    if (j == lo) return lo;  // nothing beats the pivot: it stays first
    while (i < hi && !better(*pivot, *array[i], c)) ++i;
    if (i == hi) {
      std::swap(array[lo], array[hi - 1]);
      return hi - 1;
    }
    if (i >= j) {
      std::swap(array[lo], array[j]);
      return j;
    }
    std::swap(array[i], array[j]);
  }
}

}  // namespace

void insertion_sort(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi) {
  for (int32_t i = lo + 1; i < hi; ++i) {
    for (int32_t j = i; j > lo && !better(*array[j - 1], *array[j], c); --j) {
      std::swap(array[j - 1], array[j]);
    }
  }
}

void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi) {
  sub_quick_locally_insertion(array, c, lo, hi, draw_source{});
}

void sub_quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo,
                                 int32_t hi, draw_source draws) {
  while (hi - lo > 1) {
    const int32_t n = hi - lo;
    if (n == 2) {
      // Equal scores are exchanged too.
      if (!better(*array[lo], *array[lo + 1], c)) std::swap(array[lo], array[lo + 1]);
      return;
    }
    if (n <= 10) {
      insertion_sort(array, c, lo, hi);
      return;
    }
    const int32_t r = draws.next();
    std::swap(array[lo], array[lo + r % n]);
    // The left part by recursion, the right part by the loop.
    const int32_t p = partition_step(array, c, lo, hi);
    sub_quick_locally_insertion(array, c, lo, p, draws);
    lo = p + 1;
  }
}

void quick_locally_insertion(std::unique_ptr<alignment>* array, const carrier* c, int32_t n) {
  sub_quick_locally_insertion(array, c, 0, n);
}

int32_t partition(std::unique_ptr<alignment>* array, const carrier* c, int32_t lo, int32_t hi) {
  if (hi - lo <= 2) {
    if (hi - lo >= 1) std::swap(array[lo], array[hi - 1]);
    return hi - 1;
  }
  return partition_step(array, c, lo, hi);
}

void population_sort(population& p, const carrier& c) {
  if (p.thread_count <= 1) {
    compute_aux_space& space = *p.compute_spaces[0];
    for (int32_t i = 0; i < p.size; ++i) {
      alignment& a = *p.members[static_cast<size_t>(i)];
      if (a.computed == 0) alignment_compute(a, c, space);
    }
  } else {
    bool any = false;
    for (int32_t i = 0; i < p.size && !any; ++i) {
      any = p.members[static_cast<size_t>(i)]->computed == 0;
    }
    if (any) {
      p.team->run(p.size, [&](int32_t i, int32_t hand) {
        alignment& a = *p.members[static_cast<size_t>(i)];
        if (a.computed == 0) alignment_compute(a, c, *p.compute_spaces[static_cast<size_t>(hand)]);
      });
    }
  }
  sub_quick_locally_insertion(p.members.data(), &c, 0, p.size, population_draws(p));
}

std::unique_ptr<population> population_random(const carrier& c, int32_t size, int32_t elite_count,
                                              int32_t generations, const graph& domain,
                                              const graph& range, int32_t threads,
                                              int32_t swapped) {
  auto p = population_malloc(c, size, elite_count, generations, domain, range, threads, swapped);
  population_shuffle(*p, c);
  population_sort(*p, c);
  return p;
}

}  // namespace kx
