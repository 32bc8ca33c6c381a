// The quality extensions of a run.
#include "search/quality.h"

#include <algorithm>

#include "base/errors.h"
#include "base/parallel.h"
#include "base/random.h"
#include "model/signatures.h"
#include "scoring/scoring.h"
#include "search/ordering.h"

namespace kx {

namespace {

/// Candidates per domain vertex kept from the node similarity.
constexpr int32_t kCandidates = 16;
/// Names of the streams of the extensions (with the run's seed).
constexpr uint64_t kSeedStream = 0x5eed;
// The round number is added to this base. It lies above kSeedStream, so rounds counted up from 0
// never reuse the seeding streams.
constexpr uint64_t kPolishStream = 0x9011;

/// The similarity in the orientation of a node comparison file: one row per
/// vertex of the -G network.
void write_similarity(const char* path, const zeroed_array<float>& m, const graph& domain,
                      const graph& range, int32_t swapped) {
  // Unswapped, the matrix already has one row per domain vertex, the layout wanted.
  if (!swapped) {
    similarity_write(path, m, domain, range);
    return;
  }
  const auto rows = static_cast<size_t>(range.vertex_count);
  const auto cols = static_cast<size_t>(domain.vertex_count);
  // The sizes are multiplied as size_t: 50,000 by 50,000 vertices would overflow 32 bits.
  zeroed_array<float> t = kx_try_alloc("Error allocating matrix. Not enough memory?",
                                       [&] { return zeroed_array<float>(rows * cols); });
  // Transposes from domain rows to range rows. With 2 domain and 3 range vertices, the score of d
  // = 1, r = 0 moves from m[3] to t[1].
  for (size_t d = 0; d < cols; ++d) {
    for (size_t r = 0; r < rows; ++r) t[r * cols + d] = m[d * rows + r];
  }
  similarity_write(path, t, range, domain);
}

}  // namespace

quality_run quality_begin(const quality_settings& s, carrier& c, const graph& domain,
                          const graph& range, int32_t swapped, uint64_t seed, int32_t threads) {
  quality_run q;
  q.settings = s;
  q.seed = seed;
  // At least one thread, so a polishing run never ends up with an empty workspace list, which
  // quality_polish_members takes as nothing to do.
  q.threads = std::max(threads, 1);
  if (s.signatures) {
    zeroed_array<float> sim;
    similarity_compute(domain, range, signature_defaults(q.threads), sim);
    // Must precede the move below, which takes the matrix out of `sim`.
    if (s.write_similarity != nullptr)
      write_similarity(s.write_similarity, sim, domain, range, swapped);
    // The computed similarity replaces any node scores the carrier brought, and the flag lets the
    // candidate step below use it.
    c.node_scores = std::move(sim);
    c.node_data = 1;
  }
  const bool polishing = s.polish || s.polish_every > 0;
  // Without node scores there is nothing to rank, so has_candidates stays unset: seeding is then
  // skipped, while polishing still runs without lists.
  if (c.node_data != 0 && (s.init_members > 0 || polishing)) {
    candidate_lists_build(c.node_scores.data(), domain.vertex_count, range.vertex_count,
                          kCandidates, q.threads, q.candidates);
    q.has_candidates = true;
  }
  if (polishing) {
    q.workspaces.resize(static_cast<size_t>(q.threads));
    for (auto& w : q.workspaces) w = polish_workspace_malloc(domain, range);
  }
  return q;
}

// Overwrites the last k slots, the worst ones once the population is sorted. With size 100 and k =
// 10, j = 0 takes slot 99 and j = 9 takes slot 90, so the best 90 survive.
void quality_seed_members(population& p, const carrier& c, quality_run& q) {
  const int32_t k = std::min(q.settings.init_members, p.size);
  if (k <= 0 || !q.has_candidates) return;
  seeding_workspace w;
  seeding_workspace_init(w, q.candidates);
  for (int32_t j = 0; j < k; ++j) {
    alignment& a = *p.members[static_cast<size_t>(p.size - 1 - j)];
    seeding_options o;
    // The first seeded member is the plain greedy matching.
    if (j == 0) o.noise = 0.0f;
    stream rng = stream_for(q.seed, kSeedStream, static_cast<uint64_t>(j));
    seed_permutation(*a.perm, q.candidates, c.node_scores.data(), o, w, rng);
    // The stored score belongs to the mapping just replaced; clearing the flag has the sort below
    // score the new one.
    a.computed = 0;
  }
  population_sort(p, c);
}

void quality_polish_members(population& p, const carrier& c, quality_run& q, int32_t count,
                            int64_t round) {
  count = std::min(count, p.size);
  if (count <= 0 || q.workspaces.empty()) return;
  // A worker number indexes both scratch arrays, so the shorter one limits the threads.
  const int32_t threads = std::min<int32_t>(static_cast<int32_t>(q.workspaces.size()),
                                            static_cast<int32_t>(p.compute_spaces.size()));
  polish_options o;
  if (q.has_candidates) o.candidates = &q.candidates;
  parallel_blocks(threads, count, [&](int64_t first, int64_t last, int32_t worker) {
    for (int64_t slot = first; slot < last; ++slot) {
      // Named by round and slot, not by worker, so the draws are the same however the slots are
      // split among threads.
      stream rng = stream_for(q.seed, kPolishStream + static_cast<uint64_t>(round),
                              static_cast<uint64_t>(slot));
      alignment_polish(*p.members[static_cast<size_t>(slot)], c,
                       *p.compute_spaces[static_cast<size_t>(worker)],
                       *q.workspaces[static_cast<size_t>(worker)], rng, o);
    }
  });
  // Sorting waits until every block is done, because reordering would change which member a slot
  // number means.
  population_sort(p, c);
}

}  // namespace kx
