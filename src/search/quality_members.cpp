// The quality extensions applied to members of a population.
#include "search/quality_members.h"

#include <algorithm>

#include "base/errors.h"
#include "base/random.h"
#include "search/ordering.h"

namespace kx {

void quality_seed_members(population& p, const carrier& c, const candidate_lists& candidates,
                          int32_t count, uint64_t seed) {
  const int32_t k = std::min(count, p.size);
  if (k <= 0) return;
  seeding_workspace w;
  seeding_workspace_init(w, candidates);
  for (int32_t j = 0; j < k; ++j) {
    alignment& a = *p.members[static_cast<size_t>(p.size - 1 - j)];
    seeding_options o;
    // The first seeded member is the plain greedy matching.
    if (j == 0) o.noise = 0.0f;
    stream rng = stream_for(seed, kx_stream_seed_member, static_cast<uint64_t>(j));
    seed_permutation(*a.perm, candidates, c.node_scores.data(), o, w, rng);
    a.computed = 0;
  }
  population_sort(p, c);
}

void quality_polish_members(population& p, const carrier& c,
                            std::span<const std::unique_ptr<polish_workspace>> workspaces,
                            const candidate_lists* candidates, int32_t count, int64_t round,
                            uint64_t seed) {
  count = std::min(count, p.size);
  if (count <= 0 || workspaces.empty()) return;
  KX_CHECK(workspaces.size() >= static_cast<size_t>(p.team->hands()));
  polish_options o;
  o.candidates = candidates;
  // Each member from its own stream, so any hand may polish it.
  p.team->run(count, [&](int32_t slot, int32_t hand) {
    stream rng = stream_for(seed, kx_stream_polish(round), static_cast<uint64_t>(slot));
    alignment_polish(*p.members[static_cast<size_t>(slot)], c,
                     *p.compute_spaces[static_cast<size_t>(hand)],
                     *workspaces[static_cast<size_t>(hand)], rng, o);
  });
  population_sort(p, c);
}

}  // namespace kx
