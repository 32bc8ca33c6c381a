// Permutations, the canonical cycle form and the cycle crossover.
#include "permutation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "utils.h"

namespace {

constexpr const char* kAlignmentAllocError = "Error allocating alignment. Not enough memory?";
constexpr const char* kCycleDataAllocError = "Error allocating cycle data. Not enough memory?";
constexpr const char* kCycleMapAllocError = "Error allocating cycle map. Not enough memory?";
constexpr const char* kAuxSpaceAllocError = "Error allocating auxiliary space. Not enough memory?";

void report_mismatch() { std::fputs("Mismatch in degree\n", stdout); }

// Fills values with 0, 1, ..., degree-1. A negative degree is an impossible
// size and ends the run like any other allocation failure.
template <class Record>
std::unique_ptr<Record> identity_record(int32_t degree, const char* message) {
  return kx_try_alloc(message, [degree] {
    auto record = std::make_unique<Record>();
    record->values.resize(static_cast<size_t>(static_cast<int64_t>(degree)));
    for (int32_t i = 0; i < degree; ++i) record->values[static_cast<size_t>(i)] = i;
    record->degree = degree;
    return record;
  });
}

// Words of the mark bit set for a degree: one bit per element. Records of
// negative degree have nothing to mark.
size_t mark_words(int32_t degree) {
  return degree > 0 ? (static_cast<size_t>(degree) + 31) / 32 : 0;
}

}  // namespace

std::unique_ptr<permutation> permutation_calloc(int32_t degree) {
  return identity_record<permutation>(degree, kAlignmentAllocError);
}

std::unique_ptr<cycle_representation> cycle_representation_calloc(int32_t degree) {
  return identity_record<cycle_representation>(degree, kCycleDataAllocError);
}

void permutation_delete(std::unique_ptr<permutation> p) { p.reset(); }

void cycle_representation_delete(std::unique_ptr<cycle_representation> c) { c.reset(); }

int inverse(permutation& result, const permutation& p) {
  if (result.degree != p.degree) {
    report_mismatch();
    return 1;
  }
  int32_t* out = result.values.data();
  const int32_t* in = p.values.data();
  for (int32_t i = 0; i < p.degree; ++i) out[in[i]] = i;
  return 0;
}

int product(permutation& result, const permutation& a, const permutation& b) {
  if (result.degree != a.degree || result.degree != b.degree) {
    report_mismatch();
    return 1;
  }
  int32_t* out = result.values.data();
  const int32_t* av = a.values.data();
  const int32_t* bv = b.values.data();
  for (int32_t i = 0; i < result.degree; ++i) out[i] = av[bv[i]];
  return 0;
}

int right_division(permutation& result, const permutation& a, const permutation& b) {
  if (result.degree != a.degree || result.degree != b.degree) {
    report_mismatch();
    return 1;
  }
  int32_t* out = result.values.data();
  const int32_t* av = a.values.data();
  const int32_t* bv = b.values.data();
  for (int32_t i = 0; i < result.degree; ++i) out[bv[i]] = av[i];
  return 0;
}

int32_t intersection_count(const permutation& a, const permutation& b) {
  if (a.degree != b.degree) {
    report_mismatch();
    return -1;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < a.degree; ++i) {
    if (a.values[static_cast<size_t>(i)] == b.values[static_cast<size_t>(i)]) ++count;
  }
  return count;
}

void knuth_shuffle(permutation& p) {
  int32_t* v = p.values.data();
  for (int32_t i = p.degree - 1; i >= 1; --i) {
    // kx_rand() is never negative, so the plain remainder is the mod rule.
    const int32_t j = kx_rand() % (i + 1);
    swap(&v[i], &v[j]);
  }
}

void permutation_randomize(permutation& p) { knuth_shuffle(p); }

int cycle_decomposition(cycle_representation& c, const permutation& p) {
  if (c.degree != p.degree) {
    report_mismatch();
    return 1;
  }
  std::vector<int32_t> marks =
      kx_try_alloc(kCycleMapAllocError, [&p] { return std::vector<int32_t>(mark_words(p.degree)); });
  return cycle_decomposition(c, p, marks.data());
}

int cycle_decomposition(cycle_representation& c, const permutation& p, int32_t* marks) {
  if (c.degree != p.degree) {
    report_mismatch();
    return 1;
  }
  const int32_t n = p.degree;
  if (n <= 0) return 0;
  // One bit per element: the bit set of a degree of 100,000 is 12.5 KB and
  // stays in the first-level cache while the trace jumps around `image`.
  // (Viewing int32_t storage as uint32_t is allowed aliasing.)
  uint32_t* seen = reinterpret_cast<uint32_t*>(marks);
  std::fill_n(seen, mark_words(n), 0u);
  auto marked = [seen](int32_t x) { return (seen[x >> 5] >> (x & 31)) & 1u; };
  const int32_t* image = p.values.data();
  int32_t* out = c.values.data();
  // Each cycle is traced from its smallest element into the front of `out`,
  // then moved down to just below the cycles already placed, so the cycles
  // end up in decreasing order of their smallest element. At most `top`
  // elements are unmarked, so the traced run never reaches the placed ones.
  int32_t top = n;
  for (int32_t i = 0; i < n; ++i) {
    if (marked(i)) continue;
    int32_t length = 0;
    int32_t x = i;
    // For a true permutation the trace ends exactly when it returns to i.
    // The extra range and mark checks are off the critical path of the
    // dependent loads and keep a corrupt array (a repeated or out-of-range
    // value) from looping forever or writing outside the records.
    do {
      seen[x >> 5] |= 1u << (x & 31);
      out[length++] = x;
      x = image[x];
    } while (x > i && x < n && !marked(x));
    top -= length;
    if (top != 0) std::memmove(out + top, out, static_cast<size_t>(length) * sizeof(int32_t));
  }
  return 0;
}

void permutation_print(const permutation& p) {
  for (int32_t i = 0; i < p.degree; ++i) std::printf("%d ", p.values[static_cast<size_t>(i)]);
  std::printf("\n");
}

void cycle_print(const cycle_representation& c) {
  const int32_t n = c.degree;
  int32_t i = 0;
  while (i < n) {
    const int32_t first = c.values[static_cast<size_t>(i)];
    std::printf("(");
    do {
      std::printf("%d ", c.values[static_cast<size_t>(i)]);
      ++i;
    } while (i < n && c.values[static_cast<size_t>(i)] >= first);
    std::printf(")");
  }
  std::printf("\n");
}

void swap(int32_t* a, int32_t* b) {
  const int32_t t = *a;
  *a = *b;
  *b = t;
}

int32_t mod(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a >= 0 && b > 0) return a % b;
  // 64-bit arithmetic: INT32_MIN % -1 and |INT32_MIN| overflow in 32 bits.
  int64_t r = static_cast<int64_t>(a) % static_cast<int64_t>(b);
  if (r < 0) r += b < 0 ? -static_cast<int64_t>(b) : static_cast<int64_t>(b);
  return static_cast<int32_t>(r);
}

int32_t random_range(int32_t n) {
  if (n <= 0) return 0;
  return kx_rand() % n;
}

std::unique_ptr<tensor_aux_space> tensor_aux_space_malloc(int32_t degree) {
  auto space = kx_try_alloc(kAuxSpaceAllocError, [] { return std::make_unique<tensor_aux_space>(); });
  space->quotient = permutation_calloc(degree);
  space->cycles = cycle_representation_calloc(degree);
  space->half = permutation_calloc(degree);
  space->marks = kx_try_alloc(kCycleMapAllocError,
                              [degree] { return std::vector<int32_t>(mark_words(degree)); });
  return space;
}

void tensor_aux_space_delete(std::unique_ptr<tensor_aux_space> space) {
  if (!space) return;
  space->quotient.reset();
  space->cycles.reset();
  space->half.reset();
  space.reset();
}

void tensor(permutation& child, const permutation& parent1, const permutation& parent2,
            tensor_aux_space& space) {
  permutation& quotient = *space.quotient;
  // A space from tensor_aux_space_malloc already has its marks; one put
  // together by hand gets them once here, on its first crossover.
  const size_t needed = mark_words(quotient.degree);
  if (space.marks.size() < needed) {
    kx_try_alloc(kCycleMapAllocError, [&space, needed] { space.marks.resize(needed); });
  }
  // Statuses are not examined: a step that meets a degree mismatch reports
  // it and the remaining steps still run, so the one draw always happens.
  right_division(quotient, parent2, parent1);
  cycle_decomposition(*space.cycles, quotient, space.marks.data());
  half_cycle(*space.half, *space.cycles, kx_rand());
  product(child, *space.half, parent1);
}

int half_cycle(permutation& half, const cycle_representation& cycles, int32_t a) {
  if (cycles.degree != half.degree) {
    report_mismatch();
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
