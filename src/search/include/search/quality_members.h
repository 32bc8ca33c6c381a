// The quality extensions applied to members of a population: members seeded
// from the node similarity's candidate lists, and members polished by local
// search on the population's worker team.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quality/anneal.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

/// Replaces the `count` last members of the scored, ordered population (at
/// most its size) by members seeded from `candidates` (the first one the
/// plain greedy matching), member j drawing from a stream of its own named
/// by `seed` and j; then scores and orders the population again.
void quality_seed_members(population& p, const carrier& c, const candidate_lists& candidates,
                          int32_t count, uint64_t seed);

/// Polishes members 0 .. count-1 (at most the population's size) as jobs on
/// the population's team, each hand with its own workspace and scoring
/// scratch, each member from a stream named by `seed`, `round` and its slot;
/// then orders the population again. `workspaces` holds one workspace per
/// hand of the team; `candidates` may be null.
void quality_polish_members(population& p, const carrier& c,
                            std::span<const std::unique_ptr<polish_workspace>> workspaces,
                            const candidate_lists* candidates, int32_t count, int64_t round,
                            uint64_t seed);

/// How many chains anneal and for how long.
struct anneal_plan {
  /// Chains; chain k starts from member k (at most the population's size).
  int32_t chains = 8;
  /// Moves per chain; 0: for `seconds` of wall time.
  int64_t moves = 0;
  /// The wall time the annealing may take when `moves` is 0.
  double seconds = 0.0;
  /// The schedule is run in this many stretches of equal length; after
  /// each but the last, the chains in the lower half (by their current
  /// score) take up the current states of the upper half, so that the moves
  /// go where the search is doing best.
  int32_t stretches = 20;
};

/// What an annealing did.
struct anneal_report {
  int32_t chains = 0;
  int64_t moves = 0;          ///< moves per chain asked (0: by time)
  int64_t moves_made = 0;     ///< moves chain 0 made (fewer when stopped early)
  float score_before = 0.0f;  ///< the best member's score before and after
  float score_after = 0.0f;
};

/// The most bytes quality_anneal_members holds at once beyond the
/// population and the workspaces: each chain's best state, and one scratch
/// of the scale's samples per hand of the team.
double quality_anneal_bytes(int32_t chains, int32_t population_size, int32_t range_vertices,
                            int32_t hands);

/// Anneals chains from members 0 .. chains-1 (see quality/anneal.h) as
/// jobs on the population's team, chain k drawing from a stream named by
/// `seed` and k, each hand with its own workspace; the best state of each
/// chain replaces its member, and the population is scored and ordered
/// again. With plan.moves 0 the chains anneal for plan.seconds of wall time
/// (the temperature falling with the time spent), so that the result then
/// depends on the machine's speed; with plan.moves given it does not depend
/// on the number of hands either. Draws nothing else.
void quality_anneal_members(population& p, const carrier& c,
                            std::span<const std::unique_ptr<polish_workspace>> workspaces,
                            const candidate_lists* candidates, const anneal_plan& plan,
                            uint64_t seed, anneal_report& report);

}  // namespace kx
