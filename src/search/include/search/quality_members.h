// The quality extensions applied to members of a population: members seeded
// from the node similarity's candidate lists, and members polished by local
// search on the population's worker team, the elite within a budget of
// evaluations that the generations between two polishes pay for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quality/anneal.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "scoring/carrier.h"
#include "search/population.h"

namespace kx {

/// Replaces the `count` last members of the scored, ordered population (at
/// most its size) by members seeded from `candidates` (the first one the
/// plain greedy matching), member j drawing from a stream of its own named
/// by `seed` and j, as jobs on the population's team (one seeding workspace
/// per hand); then scores and orders the population again.
void quality_seed_members(population& p, const carrier& c, const candidate_lists& candidates,
                          int32_t count, uint64_t seed);
/// The heap bytes quality_seed_members holds at once on a team of `hands`
/// hands for candidate lists of `rows` x `k` over `cols` columns.
double quality_seed_members_bytes(int32_t rows, int32_t cols, int32_t k, int32_t hands);

/// The mappings the polish has already taken to a local optimum (fingerprints
/// of their permutations): a member that is one of them is not polished
/// again, since the same moves would find nothing.
struct polish_memory {
  std::vector<uint64_t> optima;
};

/// A fingerprint of the mapping of `a` (its domain vertices' images).
uint64_t alignment_fingerprint(const alignment& a);

/// The evaluations the elite polish may spend in one round: what scoring
/// the `offspring` children of each of `generations` generations costs,
/// counted from the networks' sizes (vertices, edges and contact intervals
/// against the vertices' degrees and contact lists that one evaluation
/// reads), so that the elite polish costs at most what the generations
/// between two polishes cost. Depends on counts only, never on the clock.
int64_t elite_polish_budget(const graph& domain, const graph& range, int32_t offspring,
                            int32_t generations);

/// Polishes members 0 .. count-1 (at most the population's size), each at
/// most once per mapping (members already in `memory`, or equal to a member
/// before them, are left as they are), as jobs on the population's team,
/// each hand with its own workspace and scoring scratch, each member from a
/// stream named by `seed`, `round` and its slot; then orders the population
/// again. With `budget` > 0 the round spends at most `budget` evaluations:
/// as many of the best members as can each have `o.full_passes` full passes
/// of it (at least one member), each an equal share, and no member more than
/// an eighth (so that on up to eight hands the round's wall time stays within
/// that of the generations, which use every hand). The members the polish
/// took to an optimum go into `memory`. `workspaces` holds one workspace per
/// hand of the team; `o.candidates` may be null. Returns the members
/// polished.
int32_t quality_polish_members(population& p, const carrier& c,
                               std::span<const std::unique_ptr<polish_workspace>> workspaces,
                               const polish_options& o, int32_t count, int64_t budget,
                               int64_t round, uint64_t seed, polish_memory& memory);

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
