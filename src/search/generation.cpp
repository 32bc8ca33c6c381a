// One generation of the search.
#include "search/generation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "scoring/scoring.h"
#include "search/ordering.h"

namespace kx {

namespace {

constexpr int32_t kLargestDraw = 0x7fffffff;

/// A slot drawn uniformly from 0 .. size-1 without `excluded` (size >= 2).
int32_t uniform_other(int32_t size, int32_t excluded, draw_source draws) {
  int32_t slot = draws.next() % (size - 1);
  if (slot >= excluded) ++slot;
  return slot;
}

/// Whether the walk can return each slot, over running weights produced in
/// order: slot j (not the last) is returned for draw points d with
/// running[i] <= d for every earlier i (a NaN running weight never exceeds
/// d) and running[j] > d, that is d in [highest earlier, running[j]); the
/// last slot for every d at or above the highest earlier running weight.
struct drawable_counter {
  float total;
  int32_t count;
  float highest = -std::numeric_limits<float>::infinity();
  int32_t drawable = 0;

  void next(int32_t j, float running) {
    const float hi = j == count - 1 ? std::numeric_limits<float>::infinity() : running;
    if (roulette_hits(total, highest, hi)) ++drawable;
    if (running > highest) highest = running;  // false for NaN
  }
};

/// The parent choice over a draw rule `draw` (one number per call).
template <class Draw>
void choose_parents(int32_t size, float total, bool others_drawable, draw_source draws, Draw draw,
                    int32_t* first, int32_t* second) {
  if (!std::isfinite(total)) {
    *first = draws.next() % size;
    *second = size > 1 ? uniform_other(size, *first, draws) : *first;
    return;
  }
  *first = draw();
  if (size <= 1) {
    *second = *first;
    return;
  }
  if (!others_drawable) {
    *second = uniform_other(size, *first, draws);
    return;
  }
  int32_t slot = draw();
  while (slot == *first) slot = draw();
  *second = slot;
}

}  // namespace

int32_t roulette(const std::unique_ptr<alignment>* members, int32_t count, float sum) {
  const float total = sum + static_cast<float>(count);
  const float d = roulette_point(kx_rand(), total);
  float running = 0.0f;
  for (int32_t j = 0; j < count; ++j) {
    const float weight = members[j]->score + 1.0f;
    running = (j == 0) ? weight : running + weight;
    if (running > d) return j;
  }
  return count - 1;
}

bool roulette_hits(float total, float lo, float hi) {
  if (!(lo < hi)) return false;
  // The lowest draw point at or above lo, if any; the draw points follow
  // the draw monotonically, so a binary search over the draws finds it.
  float lowest = 0.0f;
  if (!std::signbit(total)) {
    if (!(roulette_point(kLargestDraw, total) >= lo)) return false;
    int32_t a = 0;
    int32_t b = kLargestDraw;  // roulette_point(b) >= lo throughout
    while (a < b) {
      const int32_t mid = a + (b - a) / 2;
      if (roulette_point(mid, total) >= lo) {
        b = mid;
      } else {
        a = mid + 1;
      }
    }
    lowest = roulette_point(a, total);
  } else {
    if (!(roulette_point(0, total) >= lo)) return false;
    int32_t a = 0;  // roulette_point(a) >= lo throughout
    int32_t b = kLargestDraw;
    while (a < b) {
      const int32_t mid = a + static_cast<int32_t>((int64_t{b} - a + 1) / 2);
      if (roulette_point(mid, total) >= lo) {
        a = mid;
      } else {
        b = mid - 1;
      }
    }
    lowest = roulette_point(a, total);
  }
  return lowest < hi;
}

void roulette_prepare(roulette_wheel& w, const std::unique_ptr<alignment>* members, int32_t count,
                      float sum) {
  if (w.running.size() < static_cast<size_t>(count)) {
    kx_try_alloc("Error allocating alignment population. Not enough memory?",
                 [&] { w.running.resize(static_cast<size_t>(count)); });
  }
  w.count = count;
  w.total = sum + static_cast<float>(count);
  w.finite = std::isfinite(w.total);
  float* const running = w.running.data();
  bool ordered = true;
  for (int32_t j = 0; j < count; ++j) {
    const float weight = members[j]->score + 1.0f;
    running[j] = (j == 0) ? weight : running[j - 1] + weight;
    if (j == 0 ? std::isnan(running[0]) : !(running[j] >= running[j - 1])) ordered = false;
  }
  w.ordered = ordered;
  w.others_drawable = false;
  if (w.finite && count > 1) {
    drawable_counter counter{w.total, count};
    for (int32_t j = 0; j < count && counter.drawable < 2; ++j) counter.next(j, running[j]);
    w.others_drawable = counter.drawable >= 2;
  }
}

int32_t roulette_draw(const roulette_wheel& w, draw_source draws) {
  return roulette_slot(w, roulette_point(draws.next(), w.total));
}

int32_t roulette_slot(const roulette_wheel& w, float d) {
  const float* const running = w.running.data();
  if (w.ordered) {
    // The first running weight strictly greater than d.
    const float* const at = std::upper_bound(running, running + w.count, d);
    const int32_t slot = static_cast<int32_t>(at - running);
    return slot < w.count ? slot : w.count - 1;
  }
  for (int32_t j = 0; j < w.count; ++j) {
    if (running[j] > d) return j;
  }
  return w.count - 1;
}

// Parent choice. Normally the first parent is one roulette draw and the
// second is redrawn by roulette until it differs from the first, so a run
// with one thread and a known seed repeats exactly. That redraw cannot end
// when no other slot is drawable, which is known exactly beforehand:
//  - a population of one member pairs it with itself (the child is a copy);
//  - when the total weight sum + size is not finite (a NaN or infinite
//    score), every roulette draw falls through to the last slot, so both
//    parents are drawn uniformly instead: the first from all slots, the
//    second from the other size-1 slots;
//  - when no draw point can reach any slot but one, the second parent is
//    drawn uniformly from the slots other than the first's.
void select_parents(const roulette_wheel& w, draw_source draws, int32_t* first, int32_t* second) {
  choose_parents(
      w.count, w.total, w.others_drawable, draws, [&] { return roulette_draw(w, draws); }, first,
      second);
}

void breed_child(const roulette_wheel& w, const std::unique_ptr<alignment>* members,
                 alignment& child, tensor_aux_space& space, draw_source draws) {
  int32_t first = 0;
  int32_t second = 0;
  select_parents(w, draws, &first, &second);
  alignment_tensor(child, *members[first], *members[second], space, draws);
  child.parents = {members[first].get(), members[second].get()};
  child.computed = 0;
}

void population_step_roulette(population& p, const carrier& c, int32_t generation) {
  std::unique_ptr<alignment>* const m = p.members.data();
  const int32_t size = p.size;
  float sum = 0.0f;
  for (int32_t j = 0; j < size; ++j) sum += m[j]->score;
  roulette_prepare(p.wheel, m, size, sum);

  if (p.thread_count <= 1) {
    tensor_aux_space& space = *p.tensor_spaces[0];
    for (int32_t k = 0; k < p.offspring_count; ++k) {
      if (p.seeded) {
        stream s = stream_for(p.seed, kx_stream_child(generation), static_cast<uint64_t>(k));
        breed_child(p.wheel, m, *m[size + k], space, draw_source{&s});
      } else {
        breed_child(p.wheel, m, *m[size + k], space, draw_source{});
      }
    }
  } else if (p.offspring_count > 0) {
    // Seeded: child k draws from stream_for(p.seed, generation, k), so any
    // hand may breed it. Unseeded: each child draws from the process-wide
    // generator, first parent, second parent, crossover (the draws of
    // different children may interleave). Each child is scored at once by
    // the hand that bred it.
    p.team->run(p.offspring_count, [&](int32_t k, int32_t hand) {
      alignment& child = *m[size + k];
      tensor_aux_space& breeding = *p.tensor_spaces[static_cast<size_t>(hand)];
      if (p.seeded) {
        stream s = stream_for(p.seed, kx_stream_child(generation), static_cast<uint64_t>(k));
        breed_child(p.wheel, m, child, breeding, draw_source{&s});
      } else {
        breed_child(p.wheel, m, child, breeding, draw_source{});
      }
      alignment_compute(child, c, *p.compute_spaces[static_cast<size_t>(hand)]);
    });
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
