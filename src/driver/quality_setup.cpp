// The quality set-up of a run.
#include "driver/quality_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/errors.h"
#include "quality/signatures.h"
#include "scoring/similarity.h"

namespace kx {

namespace {

/// Candidates per domain vertex kept from the node similarity.
constexpr int32_t kCandidates = 16;

bool polishing(const quality_settings& s) { return s.polish || s.polish_every > 0; }

/// Seconds since `since`, which it moves to now.
double lap(std::chrono::steady_clock::time_point& since) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - since).count();
  since = now;
  return seconds;
}

bool needs_candidates(const quality_settings& s) { return s.init_members > 0 || polishing(s); }

}  // namespace

bool quality_needs_sparse(const quality_settings& s) { return needs_candidates(s); }

quality_run quality_begin(const quality_settings& s, carrier& c, const graph& domain,
                          const graph& range, int32_t swapped, uint64_t seed, worker_team& team) {
  quality_run q;
  q.settings = s;
  q.seed = seed;
  auto since = std::chrono::steady_clock::now();
  if (s.signatures) {
    const signature_options o = signature_defaults();
    signature_similarity(domain, range, o, team, c.node_rows);
    c.node_scores = zeroed_array<float>();
    c.node_sparse = true;
    c.node_data = 1;
    if (s.write_similarity != nullptr) {
      const int64_t lines =
          similarity_rows_write(s.write_similarity, c.node_rows, domain, range, swapped != 0);
      std::fprintf(stderr,
                   "Similarity written to %s: %lld pairs, each vertex of the smaller network "
                   "with at most its %d nearest in the other; every other pair scores 0.\n",
                   s.write_similarity, static_cast<long long>(lines), o.neighbours);
    }
  }
  if (s.signatures) q.times.signatures = lap(since);
  if (c.node_data != 0 && needs_candidates(s)) {
    KX_CHECK(c.node_sparse);
    since = std::chrono::steady_clock::now();
    candidate_lists_build(c.node_rows, kCandidates, team, q.candidates);
    q.has_candidates = true;
    q.times.candidates = lap(since);
  }
  if (polishing(s)) {
    since = std::chrono::steady_clock::now();
    q.indexes = polish_indexes_build(domain, range);
    kx_try_alloc("Error allocating polish workspace. Not enough memory?",
                 [&] { q.workspaces.resize(static_cast<size_t>(team.hands())); });
    for (auto& w : q.workspaces) w = polish_workspace_malloc(*q.indexes);
    q.times.polish = lap(since);
  }
  return q;
}

double quality_bytes(const quality_settings& s, const graph& domain, const graph& range,
                     int32_t hands) {
  const signature_options o = signature_defaults();
  // The similarity's rows stay with the carrier once they are made.
  const double similarity =
      s.signatures ? signature_similarity_bytes(domain, range, o, hands) : 0.0;
  const double rows = s.signatures
                          ? similarity_rows_bytes(domain.vertex_count,
                                                  static_cast<int64_t>(domain.vertex_count) *
                                                      std::min(o.neighbours, range.vertex_count))
                          : 0.0;
  double kept = rows;
  double seeding = 0.0;
  if (needs_candidates(s)) {
    kept += candidate_lists_bytes(domain.vertex_count, range.vertex_count, kCandidates);
    if (s.init_members > 0) {
      seeding = quality_seed_members_bytes(domain.vertex_count, range.vertex_count, kCandidates,
                                           std::min(hands, s.init_members));
    }
  }
  if (polishing(s)) {
    kept += polish_indexes_bytes(domain, range) +
            std::max(1, hands) * polish_workspace_bytes(domain, range);
  }
  return std::max(similarity, kept + seeding);
}

}  // namespace kx
