// The quality set-up of a run.
#include "driver/quality_setup.h"

#include "base/errors.h"
#include "base/stop.h"
#include "quality/anchor_similarity.h"
#include "quality/signatures.h"
#include "scoring/similarity.h"

namespace kx {

namespace {

/// Candidates per domain vertex kept from the node similarity.
constexpr int32_t kCandidates = 16;

/// The similarity in the orientation of a node comparison file: one row per
/// vertex of the -G network.
void write_similarity(const char* path, const zeroed_array<float>& m, const graph& domain,
                      const graph& range, int32_t swapped) {
  if (!swapped) {
    similarity_write(path, m, domain, range);
    return;
  }
  const auto rows = static_cast<size_t>(range.vertex_count);
  const auto cols = static_cast<size_t>(domain.vertex_count);
  zeroed_array<float> t = kx_try_alloc("Error allocating matrix. Not enough memory?",
                                       [&] { return zeroed_array<float>(rows * cols); });
  for (size_t d = 0; d < cols; ++d) {
    for (size_t r = 0; r < rows; ++r) t[r * cols + d] = m[d * rows + r];
  }
  similarity_write(path, t, range, domain);
}

/// The signature similarity as the prior of the anchor evidence: the
/// domain x range matrix.
struct dense_prior {
  const float* matrix;
  size_t cols;
  static float at(const void* context, int32_t u, int32_t v) {
    const auto* p = static_cast<const dense_prior*>(context);
    return p->matrix[static_cast<size_t>(u) * p->cols + static_cast<size_t>(v)];
  }
};

/// Replaces the signature similarity `sim` by the evidence spread from the
/// anchors, the signatures breaking near ties: every pair outside a row's
/// kept entries scores 0.
void spread_from_anchors(zeroed_array<float>& sim, const graph& domain, const graph& range,
                         const anchor_set& anchors, worker_team& team) {
  const auto cols = static_cast<size_t>(range.vertex_count);
  const dense_prior prior{sim.data(), cols};
  anchor_rows rows;
  anchor_similarity(domain, range, anchors, anchor_defaults(),
                    anchor_prior{&prior, &dense_prior::at}, team, rows);
  std::fill(sim.data(), sim.data() + sim.size(), 0.0f);
  for (int32_t u = 0; u < rows.rows; ++u) {
    const size_t at = static_cast<size_t>(u) * static_cast<size_t>(rows.k);
    for (int32_t j = 0; j < rows.count[static_cast<size_t>(u)]; ++j) {
      sim[static_cast<size_t>(u) * cols +
          static_cast<size_t>(rows.col[at + static_cast<size_t>(j)])] =
          rows.score[at + static_cast<size_t>(j)];
    }
  }
}

}  // namespace

bool quality_similarity(const quality_settings& s, carrier& c, const graph& domain,
                        const graph& range, int32_t swapped, worker_team& team,
                        const anchor_set* anchors) {
  if (!s.signatures) return true;
  zeroed_array<float> sim;
  similarity_compute(domain, range, signature_defaults(), team, sim);
  if (stop_requested()) return false;
  if (anchors != nullptr && anchors->count() > 0) {
    spread_from_anchors(sim, domain, range, *anchors, team);
    if (stop_requested()) return false;
  }
  if (s.write_similarity != nullptr)
    write_similarity(s.write_similarity, sim, domain, range, swapped);
  c.node_scores = std::move(sim);
  c.node_data = 1;
  return true;
}

quality_run quality_begin(const quality_settings& s, const carrier& c, const graph& domain,
                          const graph& range, uint64_t seed, worker_team& team) {
  quality_run q;
  q.settings = s;
  q.seed = seed;
  const bool polishing = s.polish || s.polish_every > 0 || s.anneal;
  if (c.node_data != 0 && (s.init_members > 0 || polishing)) {
    candidate_lists_build(c.node_scores.data(), domain.vertex_count, range.vertex_count,
                          kCandidates, team, q.candidates);
    q.has_candidates = !stop_requested();
  }
  if (polishing) {
    q.workspaces.resize(static_cast<size_t>(team.hands()));
    for (auto& w : q.workspaces) w = polish_workspace_malloc(domain, range);
  }
  return q;
}

}  // namespace kx
