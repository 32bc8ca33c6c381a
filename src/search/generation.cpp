// One generation of the search.
#include "search/generation.h"

#include <cmath>
#include <utility>

#include "base/random.h"
#include "search/ordering.h"
#include "search/workers.h"

namespace kx {

namespace {

/// How many times the second parent is redrawn by roulette before it is
/// taken uniformly from the slots other than the first parent's.
constexpr int kSecondParentDraws = 64;

/// A slot drawn uniformly from 0 .. size-1 without `excluded` (size >= 2).
int32_t uniform_other(int32_t size, int32_t excluded) {
  int32_t slot = kx_rand() % (size - 1);
  if (slot >= excluded) ++slot;
  return slot;
}

}  // namespace

int32_t roulette(const std::unique_ptr<alignment>* members, int32_t count, float sum) {
  const float total = sum + static_cast<float>(count);
  const float d = (static_cast<float>(kx_rand()) * 0x1p-31f) * total;
  float running = 0.0f;
  for (int32_t j = 0; j < count; ++j) {
    const float weight = members[j]->score + 1.0f;
    running = (j == 0) ? weight : running + weight;
    if (running > d) return j;
  }
  return count - 1;
}

// Parent choice. Normally the first parent is one roulette draw and the
// second is redrawn by roulette until it differs from the first, so a run
// with one thread and a known seed repeats exactly. That redraw cannot end
// when no other slot is drawable, so:
//  - a population of one member pairs it with itself (the child is a copy);
//  - when the total weight sum + size is not finite (a NaN or infinite
//    score), every roulette draw falls through to the last slot, so both
//    parents are drawn uniformly instead: the first from all slots, the
//    second from the other size-1 slots;
//  - otherwise the second parent gets at most kSecondParentDraws roulette
//    draws and is then drawn uniformly from the slots other than the
//    first's (weights that leave only the first parent's slot drawable).
void select_parents(const std::unique_ptr<alignment>* members, int32_t size, float sum,
                    int32_t* first, int32_t* second) {
  const float total = sum + static_cast<float>(size);
  if (!std::isfinite(total)) {
    *first = kx_rand() % size;
    *second = size > 1 ? uniform_other(size, *first) : *first;
    return;
  }
  *first = roulette(members, size, sum);
  if (size <= 1) {
    *second = *first;
    return;
  }
  for (int k = 0; k < kSecondParentDraws; ++k) {
    const int32_t slot = roulette(members, size, sum);
    if (slot != *first) {
      *second = slot;
      return;
    }
  }
  *second = uniform_other(size, *first);
}

void breed_child(const std::unique_ptr<alignment>* members, int32_t size, float sum,
                 alignment& child, tensor_aux_space& space) {
  int32_t first = 0;
  int32_t second = 0;
  select_parents(members, size, sum, &first, &second);
  alignment_tensor(child, *members[first], *members[second], space);
  child.parents = {members[first].get(), members[second].get()};
  child.computed = 0;
}

void population_step_roulette(population& p, const carrier& c, int32_t generation) {
  (void)generation;
  std::unique_ptr<alignment>* const m = p.members.data();
  const int32_t size = p.size;
  float sum = 0.0f;
  for (int32_t j = 0; j < size; ++j) sum += m[j]->score;

  if (p.thread_count <= 1) {
    tensor_aux_space& space = *p.tensor_spaces[0];
    for (int32_t k = 0; k < p.offspring_count; ++k) breed_child(m, size, sum, *m[size + k], space);
  } else {
    workers_breed(p, sum);
  }

  // The children take the non-elite slots; the members they replace move to
  // the offspring area, where the next generation breeds into them.
  const int32_t n = p.offspring_count;
  const int32_t elite = p.elite_count;
  for (int32_t k = 0; k < n; ++k) p.spare[static_cast<size_t>(k)] = std::move(m[size + k]);
  for (int32_t k = 0; k < n; ++k) m[size + k] = std::move(m[elite + k]);
  for (int32_t k = 0; k < n; ++k) m[elite + k] = std::move(p.spare[static_cast<size_t>(k)]);

  population_sort(p, c);
}

}  // namespace kx
