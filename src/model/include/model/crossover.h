// The cycle crossover: a child bred half-way from one parent permutation
// towards another along the cycles of their quotient.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/permutation.h"

namespace kx {

/// Scratch space of one breeding thread; all members have the same degree.
struct tensor_aux_space {
  std::unique_ptr<permutation> quotient;
  std::unique_ptr<cycle_representation> cycles;
  std::unique_ptr<permutation> half;
  /// The mark bits of the cycle decomposition, (degree + 31) / 32 words, so
  /// that a crossover allocates nothing.
  std::vector<int32_t> marks;
};

std::unique_ptr<tensor_aux_space> tensor_aux_space_malloc(int32_t degree);
/// The heap bytes tensor_aux_space_malloc(degree) allocates.
double tensor_aux_space_bytes(int32_t degree);
void tensor_aux_space_delete(std::unique_ptr<tensor_aux_space> space);
/// Breeds child half-way from parent1 towards parent2 along the cycles of
/// their quotient. Draws exactly one number (from the process-wide
/// generator, or from `draws`); allocates nothing.
/// Time complexity: O(degree).
void tensor(permutation& child, const permutation& parent1, const permutation& parent2,
            tensor_aux_space& space);
void tensor(permutation& child, const permutation& parent1, const permutation& parent2,
            tensor_aux_space& space, draw_source draws);
/// Writes the half-cycle permutation of the cycle form `cycles` with start
/// offset seed a (each cycle of length L starts at mod(a, L), so a negative
/// a acts as a + k*L). Status: 0, or 1 after "Mismatch in degree".
/// Time complexity: O(degree).
int half_cycle(permutation& half, const cycle_representation& cycles, int32_t a);

}  // namespace kx
