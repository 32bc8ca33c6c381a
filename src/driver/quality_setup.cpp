// The quality set-up of a run.
#include "driver/quality_setup.h"

#include "base/errors.h"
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

}  // namespace

quality_run quality_begin(const quality_settings& s, carrier& c, const graph& domain,
                          const graph& range, int32_t swapped, uint64_t seed, worker_team& team) {
  quality_run q;
  q.settings = s;
  q.seed = seed;
  if (s.signatures) {
    zeroed_array<float> sim;
    similarity_compute(domain, range, signature_defaults(), team, sim);
    if (s.write_similarity != nullptr)
      write_similarity(s.write_similarity, sim, domain, range, swapped);
    c.node_scores = std::move(sim);
    c.node_data = 1;
  }
  const bool polishing = s.polish || s.polish_every > 0;
  if (c.node_data != 0 && (s.init_members > 0 || polishing)) {
    candidate_lists_build(c.node_scores.data(), domain.vertex_count, range.vertex_count,
                          kCandidates, team, q.candidates);
    q.has_candidates = true;
  }
  if (polishing) {
    q.workspaces.resize(static_cast<size_t>(team.hands()));
    for (auto& w : q.workspaces) w = polish_workspace_malloc(domain, range);
  }
  return q;
}

}  // namespace kx
