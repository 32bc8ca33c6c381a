// Permutations of the range's vertex numbers and their canonical cycle form:
// construction, shuffling, inverse, product, right division and printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/random.h"

namespace kx {

/// A permutation of 0 .. degree-1: values[i] is the image of i.
struct permutation {
  std::vector<int32_t> values;
  int32_t degree = 0;
};

/// Canonical cycle form: each cycle as its smallest element followed by its
/// successive images, cycles in decreasing order of their smallest element.
struct cycle_representation {
  std::vector<int32_t> values;
  int32_t degree = 0;
};

/// Writes "Mismatch in degree" and a newline on standard output: the
/// non-fatal report of every operation given records of different degrees.
void report_degree_mismatch();

/// The identity permutation of the given degree.
std::unique_ptr<permutation> permutation_calloc(int32_t degree);
/// The cycle form 0, 1, ..., degree-1.
std::unique_ptr<cycle_representation> cycle_representation_calloc(int32_t degree);
void permutation_delete(std::unique_ptr<permutation> p);
void cycle_representation_delete(std::unique_ptr<cycle_representation> c);

/// values[i]; no range check.
inline int32_t evaluate(const permutation& p, int32_t i) {
  return p.values[static_cast<size_t>(i)];
}
/// result[p[i]] = i. Status: 0, or 1 after "Mismatch in degree".
int inverse(permutation& result, const permutation& p);
/// result[i] = a[b[i]] (a after b).
int product(permutation& result, const permutation& a, const permutation& b);
/// result[b[i]] = a[i], so that result after b equals a.
int right_division(permutation& result, const permutation& a, const permutation& b);
/// Positions where a and b agree; -1 after "Mismatch in degree". The
/// program does not call it, nor the printers, swap, mod and random_range
/// below.
int32_t intersection_count(const permutation& a, const permutation& b);
/// Fisher-Yates shuffle from the top; draws exactly degree-1 numbers from
/// the process-wide generator.
void knuth_shuffle(permutation& p);
/// The same shuffle with its degree-1 numbers drawn from `draws`.
void knuth_shuffle(permutation& p, draw_source draws);
/// The same shuffle as knuth_shuffle.
void permutation_randomize(permutation& p);
void permutation_randomize(permutation& p, draw_source draws);
/// Writes the canonical cycle form of p into c. Time complexity: O(degree).
int cycle_decomposition(cycle_representation& c, const permutation& p);
/// Allocation-free form: `marks` is scratch for one bit per element and must
/// hold at least (p.degree + 31) / 32 entries (p.degree entries are always
/// enough); its contents on entry do not matter and are overwritten.
int cycle_decomposition(cycle_representation& c, const permutation& p, int32_t* marks);
void permutation_print(const permutation& p);
/// "(x y )(z )...\n"; a cycle form of degree 0 prints only the newline.
void cycle_print(const cycle_representation& c);
void swap(int32_t* a, int32_t* b);
/// Non-negative remainder of a / b, in 0 .. |b|-1 for every a and b != 0
/// (INT32_MIN included). 0 when b = 0.
int32_t mod(int32_t a, int32_t b);
/// A pseudo-random integer in 0 .. n-1 (one draw). 0 without a draw when
/// n <= 0.
int32_t random_range(int32_t n);

/// The heap bytes permutation_calloc(degree) allocates: the record and its
/// values (and the same for cycle_representation_calloc). Like every
/// record's byte count, in double precision, so that no product of 32-bit
/// counts can overflow.
inline double permutation_bytes(int32_t degree) {
  return sizeof(permutation) + static_cast<double>(degree) * sizeof(int32_t);
}
inline double cycle_representation_bytes(int32_t degree) {
  return sizeof(cycle_representation) + static_cast<double>(degree) * sizeof(int32_t);
}

/// Words of the mark bit set that cycle_decomposition needs for a degree:
/// one bit per element.
inline size_t cycle_mark_words(int32_t degree) {
  return degree > 0 ? (static_cast<size_t>(degree) + 31) / 32 : 0;
}

}  // namespace kx
