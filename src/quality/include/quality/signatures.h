// Node similarity from the two temporal networks themselves: a signature of
// per-vertex features (degree, contacts, contact time, when the vertex is
// active, and the same seen from its neighbours), normalised so that the
// two networks are comparable, and from their nearest pairs in feature
// space a sparse similarity that can stand in for a node comparison file.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "model/adjacency.h"
#include "model/graph.h"
#include "model/graph_read.h"
#include "quality/feature_search.h"
#include "scoring/similarity.h"

namespace kx {

/// The per-vertex features. Count-like ones are compared by their rank
/// within their own network (robust to a share of dropped contacts, which
/// scales them all alike); time ones by their position on the common time
/// axis (fraction of the joint time span).
enum signature_feature : int32_t {
  sig_degree = 0,      ///< distinct neighbours
  sig_intervals,       ///< merged contact intervals over all pairs
  sig_contact_time,    ///< summed contact time over all pairs
  sig_max_pair_time,   ///< contact time of the vertex's busiest pair
  sig_mean_pair_time,  ///< contact time per neighbour
  sig_active_time,     ///< time covered by at least one contact
  sig_first,           ///< first activity
  sig_q05,             ///< 5% of the active time is over
  sig_q25,
  sig_q50,
  sig_q75,
  sig_q95,
  sig_last,              ///< last activity
  sig_nb_degree,         ///< mean over neighbours of log(1 + degree)
  sig_nb_contact_time,   ///< mean over neighbours of log(1 + contact time)
  sig_nb_max_pair_time,  ///< mean over neighbours of log(1 + busiest pair time)
  sig_feature_count
};

/// True for the features placed on the common time axis.
constexpr bool signature_is_time(int32_t f) { return f >= sig_first && f <= sig_last; }

/// Short names of the features, for diagnostics.
const char* signature_feature_name(int32_t f);

/// What the similarity is made of.
struct signature_options {
  /// Weight of each feature in the distance; a weight of 0 drops it.
  std::array<float, sig_feature_count> weights{};
  /// similarity = exp(-sharpness * distance / scale): the distance is the
  /// weighted mean absolute difference of the normalised features, the
  /// scale the median over rows of the distance to the row's
  /// `reference_rank`-th nearest column (so that the similarity adapts to
  /// how far apart typical close competitors are).
  float sharpness = 0.0f;
  int32_t reference_rank = 2;
  /// Rounds of weight calibration: each re-weights the features by the
  /// inverse of their mean difference over mutually nearest pairs.
  int32_t calibration_rounds = 0;
  /// The quantile of a feature's differences over those pairs taken as its
  /// noise scale, and the largest contribution (in noise scales) of one
  /// feature to a calibrated distance.
  float noise_quantile = 0.9f;
  float cap = 4.0f;
  /// Similarities below this are stored as 0 (so that a written file stays
  /// small and still reads back as the same scores).
  float floor = 0.0f;
  /// The nearest range vertices of each domain vertex that get a
  /// similarity; every other pair scores 0.
  int32_t neighbours = 16;
};

/// The recommended options (chosen by measurement on real contact networks
/// against perturbed copies of themselves).
signature_options signature_defaults();

/// The time frame the features of both networks share: the smallest start
/// time and the distance from it to the largest end time (at least 1).
struct time_frame {
  double origin = 0.0;
  double span = 1.0;
};
time_frame signature_frame(const graph& a, const graph& b);

/// Normalised features of g, row-major vertex_count x sig_feature_count:
/// ranks in [0, 1] for the count-like ones, fractions of frame.span for the
/// time ones. Independent of vertex names and numbering, and of the size
/// of `team`, on whose hands the work is done.
void signature_features(const graph& g, const time_frame& frame, worker_team& team,
                        std::vector<float>& out);

/// The most heap bytes signature_features(g, frame, team, out) holds at
/// once, on a team of `hands` hands, `out` included.
double signature_features_bytes(const graph& g, int32_t hands);

/// The signature similarity of every vertex of `rows` (the domain) with its
/// o.neighbours nearest vertices of `cols` (the range) in feature space:
/// the features of both networks, their weights calibrated on the pairs that
/// are each other's nearest (calibration_rounds rounds, on every row or an
/// even sample of 65,536 rows), then for every row its nearest columns under
/// the capped, weighted distance (quality/feature_search.h: exact, ties to
/// the smaller column) and their similarity exp(-sharpness * distance /
/// scale); similarities below the floor are 0. Every other pair scores 0.
/// When the neighbours' cut falls among equally near columns, the row keeps
/// all of them (up to four times o.neighbours), so that no vertex number
/// decides which. `out` holds the positive ones. Computed on the hands of `team`; the
/// result does not depend on its size. Memory: O((rows + cols) * features +
/// rows * neighbours). A stop request (base/stop.h) ends it early, within
/// a block of rows per hand, and leaves `out` incomplete: the caller must
/// not use it then. With `space`, the calibrated feature space is kept
/// there (see signature_space below), for similarities beyond the rows.
/// The calibrated feature space of a signature similarity: the packed
/// features of the rows and the columns under their metric, and the factor
/// and floor that turn a distance into a similarity.
struct signature_space {
  feature_metric metric;
  std::vector<float> rows;  ///< row vertices x metric.dims
  std::vector<float> cols;  ///< column vertices x metric.dims
  float factor = 0.0f;
  float floor = 0.0f;
};

/// The similarity of row u and column v in `s`, for any pair: what the
/// signature similarity gives the pairs it keeps (exp(-factor * distance),
/// 0 below the floor), computed from the two feature vectors.
inline float signature_space_similarity(const signature_space& s, int32_t u, int32_t v) {
  if (s.metric.dims == 0) return 0.0f;
  const float d = feature_distance(s.metric, s.rows.data() + static_cast<size_t>(u) * s.metric.dims,
                                   s.cols.data() + static_cast<size_t>(v) * s.metric.dims);
  const float sim = std::exp(-s.factor * d);
  return sim >= s.floor && sim > 0.0f ? sim : 0.0f;
}

void signature_similarity(const graph& rows, const graph& cols, const signature_options& o,
                          worker_team& team, similarity_rows& out,
                          signature_space* space = nullptr);

/// The heap bytes of the signature_space of `rows` against `cols`.
double signature_space_bytes(const graph& rows, const graph& cols, const signature_options& o);
/// No fewer bytes than signature_similarity(rows, cols, o, team, out) holds
/// at once on a team of `hands` hands, `out` included: the largest of its
/// phases (the features of both networks, their packing, a calibration
/// round, the nearest columns of every row, the result beside them), rows
/// counted at o.neighbours pairs (rows that keep equally near columns
/// beyond those, rare in contact data, hold more).
double signature_similarity_bytes(const graph& rows, const graph& cols, const signature_options& o,
                                  int32_t hands);

}  // namespace kx
