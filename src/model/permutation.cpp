// Permutations and the canonical cycle form.
#include "model/permutation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/random.h"

namespace kx {

void report_degree_mismatch() { std::fputs("Mismatch in degree\n", stdout); }

namespace {

constexpr const char* kAlignmentAllocError = "Error allocating alignment. Not enough memory?";
constexpr const char* kCycleDataAllocError = "Error allocating cycle data. Not enough memory?";
constexpr const char* kCycleMapAllocError = "Error allocating cycle map. Not enough memory?";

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
    report_degree_mismatch();
    return 1;
  }
  int32_t* out = result.values.data();
  const int32_t* in = p.values.data();
  for (int32_t i = 0; i < p.degree; ++i) out[in[i]] = i;
  return 0;
}

int product(permutation& result, const permutation& a, const permutation& b) {
  if (result.degree != a.degree || result.degree != b.degree) {
    report_degree_mismatch();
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
    report_degree_mismatch();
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
    report_degree_mismatch();
    return -1;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < a.degree; ++i) {
    if (a.values[static_cast<size_t>(i)] == b.values[static_cast<size_t>(i)]) ++count;
  }
  return count;
}

void knuth_shuffle(permutation& p, draw_source draws) {
  int32_t* v = p.values.data();
  for (int32_t i = p.degree - 1; i >= 1; --i) {
    // Draws are never negative, so the plain remainder is the mod rule.
    const int32_t j = draws.next() % (i + 1);
    swap(&v[i], &v[j]);
  }
}

void knuth_shuffle(permutation& p) { knuth_shuffle(p, draw_source{}); }

void permutation_randomize(permutation& p) { knuth_shuffle(p); }

void permutation_randomize(permutation& p, draw_source draws) { knuth_shuffle(p, draws); }

int cycle_decomposition(cycle_representation& c, const permutation& p) {
  if (c.degree != p.degree) {
    report_degree_mismatch();
    return 1;
  }
  std::vector<int32_t> marks = kx_try_alloc(
      kCycleMapAllocError, [&p] { return std::vector<int32_t>(cycle_mark_words(p.degree)); });
  return cycle_decomposition(c, p, marks.data());
}

namespace {

// Mark bits, one per element. Viewing the caller's int32_t storage as
// uint32_t is allowed aliasing.
bool is_marked(const uint32_t* seen, int32_t x) { return ((seen[x >> 5] >> (x & 31)) & 1u) != 0; }
void set_mark(uint32_t* seen, int32_t x) { seen[x >> 5] |= 1u << (x & 31); }

// A cycle whose elements were marked and measured beforehand: the serial
// pass reserves its place in the form when it reaches the smallest element.
struct reserved_cycle {
  int32_t min_value;
  int32_t length;
  int32_t min_segment;
  int32_t position;
};

// Writes every cycle with no marked element in canonical order and reserves
// the range of each of the `count` premarked cycles (sorted by increasing
// min_value) at the position it takes in that order.
//
// Each cycle is traced from its smallest element into the front of `out`,
// then moved down to just below the cycles already placed, so the cycles
// end up in decreasing order of their smallest element. At most `top`
// elements are unmarked, so the traced run never reaches the placed ones.
void trace_cycles_in_order(int32_t* out, const int32_t* image, int32_t n, uint32_t* seen,
                           reserved_cycle* reserved, int32_t count) {
  int32_t top = n;
  int32_t next_reserved = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Skip 32 elements at once where all are marked and no reserved cycle
    // starts (after a split trace, nearly all of them).
    if ((i & 31) == 0 && seen[i >> 5] == ~0u &&
        (next_reserved == count || reserved[next_reserved].min_value - i > 31)) {
      i += 31;
      continue;
    }
    if (next_reserved < count && reserved[next_reserved].min_value == i) {
      top -= reserved[next_reserved].length;
      reserved[next_reserved].position = top;
      ++next_reserved;
      continue;
    }
    if (is_marked(seen, i)) continue;
    int32_t length = 0;
    int32_t x = i;
    // For a true permutation the trace ends exactly when it returns to i.
    // The extra range and mark checks are off the critical path of the
    // dependent loads and keep a corrupt array (a repeated or out-of-range
    // value) from looping forever or writing outside the records.
    do {
      set_mark(seen, x);
      out[length++] = x;
      x = image[x];
    } while (x > i && x < n && !is_marked(seen, x));
    top -= length;
    if (top != 0) std::memmove(out + top, out, static_cast<size_t>(length) * sizeof(int32_t));
  }
}

// Large degrees: the serial trace is one chain of dependent loads and runs at
// memory latency (about 6 ns a step at 100,000 elements). Instead, up to
// kChains traces run interleaved so that their loads overlap. Each starts at
// a splitter (every stride-th element not reached yet, taken in order) and
// runs up to the next splitter on its cycle; the segments are then joined
// into cycles, the serial pass reserves each joined cycle's range at its
// smallest element, and a second interleaved walk writes the segments into
// those ranges. The form is the same as the serial trace's; an array that is
// not a permutation is detected on the way and handed to the serial trace.
constexpr int32_t kSplitMinDegree = 32768;
constexpr int32_t kMaxSegments = 512;
constexpr int kChains = 32;

struct trace_segment {
  int32_t start;      // the splitter it begins at
  int32_t length;     // elements up to (not including) the next splitter
  int32_t min_value;  // smallest element and its offset in the segment
  int32_t min_offset;
  int32_t next;         // the segment that begins where this one ends
  int32_t out_index;    // where offset 0 goes in the form ...
  int32_t wrap_offset;  // ... and offsets below this go cycle_length further
  int32_t cycle_length;
};

struct segment_table {
  trace_segment segments[kMaxSegments];
  int32_t by_candidate[kMaxSegments];
  reserved_cycle cycles[kMaxSegments];
  int32_t count = 0;
  int32_t cycle_count = 0;
};

// Traces the segments. False when the array is not a permutation (a trace
// ended somewhere other than at a splitter).
bool trace_segments(const int32_t* image, int32_t n, uint32_t* seen, segment_table& t) {
  const int32_t stride =
      static_cast<int32_t>((static_cast<int64_t>(n) + kMaxSegments - 1) / kMaxSegments);
  const int32_t candidates = static_cast<int32_t>((static_cast<int64_t>(n) + stride - 1) / stride);
  std::fill_n(t.by_candidate, candidates, -1);
  int32_t next_candidate = 0;
  int32_t position[kChains];
  int32_t segment[kChains];
  int32_t length[kChains];
  int32_t min_value[kChains];
  int32_t min_offset[kChains];
  auto start_segment = [&](int k) {
    while (next_candidate < candidates) {
      const int32_t j = next_candidate++;
      const int32_t y = j * stride;
      if (is_marked(seen, y)) continue;
      set_mark(seen, y);
      t.by_candidate[j] = t.count;
      t.segments[t.count].start = y;
      segment[k] = t.count++;
      length[k] = 1;
      min_value[k] = y;
      min_offset[k] = 0;
      position[k] = image[y];
      return true;
    }
    return false;
  };
  int active = 0;
  while (active < kChains && start_segment(active)) ++active;
  bool consistent = true;
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      const int32_t x = position[k];
      if (static_cast<uint32_t>(x) < static_cast<uint32_t>(n) && !is_marked(seen, x)) {
        set_mark(seen, x);
        if (x < min_value[k]) {
          min_value[k] = x;
          min_offset[k] = length[k];
        }
        ++length[k];
        position[k] = image[x];
        continue;
      }
      // Reached a marked element: for a permutation, the next splitter.
      trace_segment& s = t.segments[segment[k]];
      s.length = length[k];
      s.min_value = min_value[k];
      s.min_offset = min_offset[k];
      s.next = -1;
      if (static_cast<uint32_t>(x) < static_cast<uint32_t>(n) && x % stride == 0) {
        s.next = t.by_candidate[x / stride];
      }
      if (s.next < 0) consistent = false;
      if (!start_segment(k)) {
        --active;
        position[k] = position[active];
        segment[k] = segment[active];
        length[k] = length[active];
        min_value[k] = min_value[active];
        min_offset[k] = min_offset[active];
        --k;  // the slot now holds another trace
      }
    }
  }
  return consistent;
}

// Joins the segments into cycles, sorted by increasing smallest element.
// False when two segments lead to the same one (not a permutation).
bool join_segments(segment_table& t) {
  int32_t cycle_of[kMaxSegments];
  std::fill_n(cycle_of, t.count, 0);
  for (int32_t s = 0; s < t.count; ++s) {
    if (++cycle_of[t.segments[s].next] > 1) return false;
  }
  std::fill_n(cycle_of, t.count, -1);
  t.cycle_count = 0;
  for (int32_t first = 0; first < t.count; ++first) {
    if (cycle_of[first] >= 0) continue;
    reserved_cycle cycle{INT32_MAX, 0, -1, 0};
    int32_t s = first;
    do {
      cycle_of[s] = t.cycle_count;
      cycle.length += t.segments[s].length;
      if (t.segments[s].min_value < cycle.min_value) {
        cycle.min_value = t.segments[s].min_value;
        cycle.min_segment = s;
      }
      s = t.segments[s].next;
    } while (s != first);
    t.cycles[t.cycle_count++] = cycle;
  }
  std::sort(
      t.cycles, t.cycles + t.cycle_count,
      [](const reserved_cycle& a, const reserved_cycle& b) { return a.min_value < b.min_value; });
  return true;
}

// Writes the joined cycles into their reserved ranges, starting each at its
// smallest element, with interleaved walks over the segments.
void write_segments(int32_t* out, const int32_t* image, segment_table& t) {
  for (int32_t q = 0; q < t.cycle_count; ++q) {
    const reserved_cycle& cycle = t.cycles[q];
    trace_segment& m = t.segments[cycle.min_segment];
    m.out_index = cycle.position - m.min_offset;
    m.wrap_offset = m.min_offset;
    m.cycle_length = cycle.length;
    int32_t at = cycle.position + m.length - m.min_offset;
    for (int32_t s = m.next; s != cycle.min_segment; s = t.segments[s].next) {
      t.segments[s].out_index = at;
      t.segments[s].wrap_offset = 0;
      t.segments[s].cycle_length = cycle.length;
      at += t.segments[s].length;
    }
  }
  // Per walk: the current element, the elements left, the next output
  // index, and the index at which the walk wraps back by one cycle length
  // (the part of the smallest element's segment before that element goes at
  // the end of its cycle's range).
  int32_t x[kChains];
  int32_t left[kChains];
  int32_t at[kChains];
  int32_t wrap_at[kChains];
  int32_t wrap_by[kChains];
  int32_t next_segment = 0;
  auto start_walk = [&](int k) {
    if (next_segment >= t.count) return false;
    const trace_segment& s = t.segments[next_segment++];
    x[k] = s.start;
    left[k] = s.length;
    if (s.wrap_offset > 0) {
      at[k] = s.out_index + s.cycle_length;
      wrap_at[k] = s.out_index + s.cycle_length + s.wrap_offset;
      wrap_by[k] = s.cycle_length;
    } else {
      at[k] = s.out_index;
      wrap_at[k] = -1;
      wrap_by[k] = 0;
    }
    return true;
  };
  int active = 0;
  while (active < kChains && start_walk(active)) ++active;
  while (active > 0) {
    for (int k = 0; k < active; ++k) {
      if (left[k] > 0) {
        --left[k];
        int32_t index = at[k];
        if (index == wrap_at[k]) index -= wrap_by[k];
        out[index] = x[k];
        at[k] = index + 1;
        x[k] = image[x[k]];
        continue;
      }
      if (!start_walk(k)) {
        --active;
        x[k] = x[active];
        left[k] = left[active];
        at[k] = at[active];
        wrap_at[k] = wrap_at[active];
        wrap_by[k] = wrap_by[active];
        --k;  // the slot now holds another walk
      }
    }
  }
}

}  // namespace

int cycle_decomposition(cycle_representation& c, const permutation& p, int32_t* marks) {
  if (c.degree != p.degree) {
    report_degree_mismatch();
    return 1;
  }
  const int32_t n = p.degree;
  if (n <= 0) return 0;
  uint32_t* seen = reinterpret_cast<uint32_t*>(marks);
  const size_t words = cycle_mark_words(n);
  std::fill_n(seen, words, 0u);
  const int32_t* image = p.values.data();
  int32_t* out = c.values.data();
  if (n >= kSplitMinDegree) {
    segment_table table;
    if (trace_segments(image, n, seen, table) && join_segments(table)) {
      trace_cycles_in_order(out, image, n, seen, table.cycles, table.cycle_count);
      write_segments(out, image, table);
      return 0;
    }
    // Not a permutation: start again with the guarded serial trace.
    std::fill_n(seen, words, 0u);
  }
  trace_cycles_in_order(out, image, n, seen, nullptr, 0);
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

}  // namespace kx
