// One generation of the search: roulette-wheel choice of two distinct
// parents per child, the cycle crossover into the offspring area, the
// exchange of the children with the non-elite members, and the reordering.
#pragma once

#include <cstdint>
#include <memory>

#include "model/carrier.h"
#include "search/population.h"

namespace kx {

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
/// Breeds `child` from two parents chosen among members[0 .. size-1] and
/// marks it unscored: the draws of one child in their order (first parent,
/// second parent, crossover).
void breed_child(const std::unique_ptr<alignment>* members, int32_t size, float sum,
                 alignment& child, tensor_aux_space& space);
/// Breeds the offspring area from roulette-chosen parents, exchanges it with
/// the non-elite slots and reorders. `generation` plays no part.
void population_step_roulette(population& p, const carrier& c, int32_t generation);

}  // namespace kx
