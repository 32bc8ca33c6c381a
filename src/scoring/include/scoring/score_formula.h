// The one rule that turns counts and contact times into a score: the edge
// measures EC, ICS, S3 and DS3, the mean node score, and the blend of the
// two with alpha. A template over the number type of the times, so that
// the scorer (alignment_compute), the statistics and the polish all score
// with the same rule: every reported score in single precision, the
// polish's comparisons of its exact double-precision sums in double.
#pragma once

#include <cstdint>

#include "base/measure.h"

namespace kx {

/// What an edge score is made of: the counted composite entries, those
/// both networks have, the induced range edges (conserved + composite -
/// domain edges), the domain's edges, and the summed overlap and exclusive
/// times of the counted entries.
template <class T>
struct score_parts {
  int64_t conserved = 0;
  int64_t composite = 0;
  int64_t induced = 0;
  int64_t domain_edges = 0;
  T conserved_time{};
  T nonconserved_time{};
};

/// The induced range edges of an alignment with these counts: the range
/// edges between images of domain vertices.
constexpr int64_t induced_edges_of(int64_t conserved, int64_t composite, int64_t domain_edges) {
  return conserved + composite - domain_edges;
}

/// The edge measure `measure` (a code of base/measure.h; any other code is
/// DS3) of `p`: EC conserved / domain edges, ICS conserved / induced, S3
/// conserved / composite, DS3 conserved time / (non-conserved time +
/// conserved time). Counts are converted to T before they are divided; a
/// zero denominator gives the IEEE result (NaN for 0/0).
template <class T>
T edge_measure(int32_t measure, const score_parts<T>& p) {
  switch (measure) {
    case kx_ec: return static_cast<T>(p.conserved) / static_cast<T>(p.domain_edges);
    case kx_ics: return static_cast<T>(p.conserved) / static_cast<T>(p.induced);
    case kx_s3: return static_cast<T>(p.conserved) / static_cast<T>(p.composite);
    default: return p.conserved_time / (p.nonconserved_time + p.conserved_time);
  }
}

/// The mean node score of `domain_vertices` mapped pairs whose node scores
/// sum to `sum` (NaN for an empty domain).
template <class T>
T node_mean(T sum, int32_t domain_vertices) {
  return sum / static_cast<T>(domain_vertices);
}

/// The score of an alignment: the edge score alone without node data;
/// with node data edge * alpha + (1 - alpha) * node, each product formed
/// first, except that with alpha 1 it is the edge score exactly, the node
/// score not mixed in (0 x an infinite node score would make it NaN).
template <class T>
T blended_score(T edge, T node, bool node_data, float alpha) {
  if (!node_data || alpha == 1.0f) return edge;
  const T a = static_cast<T>(alpha);
  const T weighted_edge = edge * a;
  const T weighted_node = (static_cast<T>(1) - a) * node;
  return weighted_edge + weighted_node;
}

}  // namespace kx
