// Node similarity from known pairs (anchors): a vertex's contacts with the
// anchors can be compared across the two networks because the anchors'
// images are known. Starting from the anchors, each round scores every
// domain vertex u against every range vertex v by how much contact time u
// has with vertices whose images v is in contact with, matches the best
// pairs one to one, and treats those matches as known in the next round, so
// that the evidence spreads from the anchors to their neighbourhoods and
// beyond. The round whose matching conserves the most weighted contact is
// kept. Sparse throughout: time and memory grow with the contacts, the
// vertices and the entries kept per row, never with n1 x n2.
#pragma once

#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "model/graph.h"
#include "scoring/anchors.h"

namespace kx {

/// How the evidence is gathered.
struct anchor_options {
  /// Rounds of matching and spreading at most (the rounds end earlier when
  /// a matching repeats the one before).
  int32_t rounds = 10;
  /// Range vertices kept per domain vertex each round, best first.
  int32_t row_entries = 32;
};

/// The recommended options (chosen on real contact networks recorded on
/// different days, with a tenth of the shared people as anchors).
anchor_options anchor_defaults();

/// A factor that scales the evidence of a pair by (1 + prior(u, v)), u a
/// domain and v a range vertex, prior in [0, 1]: the signature similarity,
/// so that vertices that also look alike win near ties. Null `at` for none.
struct anchor_prior {
  const void* context = nullptr;
  float (*at)(const void* context, int32_t u, int32_t v) = nullptr;
};

/// Per domain vertex u its range vertices with evidence, best first (ties:
/// the smaller vertex first): col[u*k .. u*k + count[u] - 1] with their
/// similarities in (0, 1] in `score`. An anchored vertex has its image alone,
/// at 1; the others are scaled by the largest evidence of the kept round.
struct anchor_rows {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t k = 0;
  std::vector<int32_t> count;
  std::vector<int32_t> col;
  std::vector<float> score;
  /// What the rounds did: how many ran, the kept one (0 = the first, from
  /// the anchors alone) and how many vertices its matching placed besides
  /// the anchors.
  int32_t rounds_run = 0;
  int32_t kept_round = -1;
  int32_t matched = 0;
};

/// The contact time of a pair as the evidence weighs it: log(1 + t / unit),
/// unit the median length of the contact intervals of both networks, so
/// that the weight does not depend on the unit of time and a long contact
/// counts more than a short one without drowning many short ones.
double anchor_time_unit(const graph& domain, const graph& range);

/// Fills `out` for `domain` onto `range` with the anchors `a`, on the hands
/// of `team` (the result does not depend on their number). A stop request
/// (base/stop.h) ends the rounds early, keeping the best whole round.
void anchor_similarity(const graph& domain, const graph& range, const anchor_set& a,
                       const anchor_options& o, anchor_prior prior, worker_team& team,
                       anchor_rows& out);

/// No fewer bytes than anchor_similarity holds at once on a team of `hands`
/// hands, `out` included.
double anchor_similarity_bytes(const graph& domain, const graph& range, const anchor_options& o,
                               int32_t hands);

}  // namespace kx
