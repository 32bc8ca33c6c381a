// The cycle crossover.
#include "model/crossover.h"

#include <cstdio>

#include "base/errors.h"
#include "base/random.h"

namespace kx {

namespace {
constexpr const char* kCycleMapAllocError = "Error allocating cycle map. Not enough memory?";
constexpr const char* kAuxSpaceAllocError = "Error allocating auxiliary space. Not enough memory?";
}  // namespace

std::unique_ptr<tensor_aux_space> tensor_aux_space_malloc(int32_t degree) {
  auto space =
      kx_try_alloc(kAuxSpaceAllocError, [] { return std::make_unique<tensor_aux_space>(); });
  space->quotient = permutation_calloc(degree);
  space->cycles = cycle_representation_calloc(degree);
  space->half = permutation_calloc(degree);
  space->marks = kx_try_alloc(kCycleMapAllocError,
                              [degree] { return std::vector<int32_t>(cycle_mark_words(degree)); });
  return space;
}

double tensor_aux_space_bytes(int32_t degree) {
  return sizeof(tensor_aux_space) + 2 * permutation_bytes(degree) +
         cycle_representation_bytes(degree) +
         static_cast<double>(cycle_mark_words(degree)) * sizeof(int32_t);
}

void tensor_aux_space_delete(std::unique_ptr<tensor_aux_space> space) { space.reset(); }

void tensor(permutation& child, const permutation& parent1, const permutation& parent2,
            tensor_aux_space& space) {
  tensor(child, parent1, parent2, space, draw_source{});
}

void tensor(permutation& child, const permutation& parent1, const permutation& parent2,
            tensor_aux_space& space, draw_source draws) {
  permutation& quotient = *space.quotient;
  // A space from tensor_aux_space_malloc already has its marks; one put
  // together by hand gets them once here, on its first crossover.
  const size_t needed = cycle_mark_words(quotient.degree);
  if (space.marks.size() < needed) {
    kx_try_alloc(kCycleMapAllocError, [&space, needed] { space.marks.resize(needed); });
  }
  // Statuses are not examined: a step that meets a degree mismatch reports
  // it and the remaining steps still run, so the one draw always happens.
  right_division(quotient, parent2, parent1);
  cycle_decomposition(*space.cycles, quotient, space.marks.data());
  half_cycle(*space.half, *space.cycles, draws.next());
  product(child, *space.half, parent1);
}

int half_cycle(permutation& half, const cycle_representation& cycles, int32_t a) {
  if (cycles.degree != half.degree) {
    report_degree_mismatch();
    return 1;
  }
  const int32_t n = cycles.degree;
  const int32_t* form = cycles.values.data();
  int32_t* out = half.values.data();
  int32_t parity = 0;
  int32_t i = 0;
  while (i < n) {
    // The cycle c[0..L-1] runs from i while the elements stay at or above
    // its first (smallest) element; the quotient maps c[k] to c[k+1].
    const int32_t* c = form + i;
    const int32_t first = c[0];
    int32_t e = i;
    while (e + 1 < n && form[e + 1] >= first) ++e;
    const int32_t length = e - i + 1;
    i = e + 1;
    if (length == 1) {
      out[first] = first;
      continue;
    }
    int32_t extra = 0;
    if (length % 2 == 0) {
      parity = 1 - parity;
      extra = parity;
    }
    const int32_t s = mod(a, length);
    const int32_t fixed = (length - 1) / 2 + extra;
    // Positions advance one step at a time with wrap-around, which equals
    // (s + j) mod L without a division per element.
    int32_t g = s;
    for (int32_t j = 0; j < fixed; ++j) {
      if (++g == length) g = 0;
      out[c[g]] = c[g];
    }
    int32_t h = g + 1;
    if (h == length) h = 0;
    out[c[s]] = c[h];
    int32_t k = h;
    for (int32_t t = length - 1 - fixed; t > 0; --t) {
      int32_t next = k + 1;
      if (next == length) next = 0;
      out[c[k]] = c[next];
      k = next;
    }
  }
  return 0;
}

}  // namespace kx
