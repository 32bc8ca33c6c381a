// One generation of the search: roulette-wheel choice of two distinct
// parents per child, the cycle crossover into the offspring area, the
// exchange of the children with the non-elite members, and the reordering.
#pragma once

#include <cstdint>
#include <memory>

#include "base/random.h"
#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

/// The draw point of one roulette draw r (0 .. 2^31 - 1) on a wheel of
/// total weight `total`, in single precision in this order.
inline float roulette_point(int32_t r, float total) {
  return (static_cast<float>(r) * 0x1p-31f) * total;
}

/// One roulette draw over members[0 .. count-1] with total weight
/// sum + count (member weight: score + 1). Draws exactly one kx_rand().
/// Returns the first slot whose running weight exceeds the draw point,
/// count - 1 when none does.
int32_t roulette(const std::unique_ptr<alignment>* members, int32_t count, float sum);
/// Whether some draw point of a wheel of total weight `total` (finite) lies
/// in [lo, hi). Exact: the draw points of all 2^31 draws are searched
/// through their order (they never decrease, or for a negative total never
/// increase, as the draw grows), not sampled.
bool roulette_hits(float total, float lo, float hi);
/// Fills the wheel for one generation over members[0 .. count-1], `sum`
/// being the sum of their scores: the running weights, the total, whether a
/// binary search is exact and whether a second parent distinct from the
/// first can be drawn. Allocates only when the wheel holds fewer than
/// `count` entries. Draws nothing.
void roulette_prepare(roulette_wheel& w, const std::unique_ptr<alignment>* members, int32_t count,
                      float sum);
/// The slot a draw point d selects on a prepared wheel: the first whose
/// running weight exceeds d, count - 1 when none does. A binary search over
/// the running weights when they never decrease, the walk otherwise.
int32_t roulette_slot(const roulette_wheel& w, float d);
/// One roulette draw on a prepared wheel: one number from `draws`, the same
/// slot as roulette() for the same number.
int32_t roulette_draw(const roulette_wheel& w, draw_source draws);
/// Chooses the two parents of one child on a wheel prepared over the
/// members, with the numbers from `draws`. The first is one roulette draw; the
/// second is redrawn by roulette until it differs from the first, as often
/// as that takes, whenever some slot other than the first's can be drawn.
/// Otherwise it never loops: a single member pairs with itself; a total
/// weight sum + size that is not finite draws both parents uniformly (the
/// second among the other slots); weights that leave only one slot
/// drawable draw the second uniformly among the other slots.
void select_parents(const roulette_wheel& w, draw_source draws, int32_t* first, int32_t* second);
/// Breeds `child` from two parents chosen on a wheel prepared over
/// members[0 .. w.count-1], records its parents and marks it unscored: the
/// draws of one child in their order (first parent, second parent,
/// crossover), taken from `draws`. Allocates nothing.
void breed_child(const roulette_wheel& w, const std::unique_ptr<alignment>* members,
                 alignment& child, tensor_aux_space& space, draw_source draws);
/// Breeds the offspring area from roulette-chosen parents (scoring the
/// children on the workers when there are some), exchanges it with the
/// non-elite slots and reorders. In seeded mode `generation` names the
/// streams of the children: child k draws from stream_for(seed,
/// generation, k); unseeded runs ignore it.
void population_step_roulette(population& p, const carrier& c, int32_t generation);

}  // namespace kx
