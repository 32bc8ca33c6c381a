// The quality extensions applied to members of a population: members seeded
// from the node similarity's candidate lists, and members polished by local
// search on the population's worker team.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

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

}  // namespace kx
