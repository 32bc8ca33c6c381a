// Nearest vertices in feature space: for every query point, its k nearest
// points under the capped, weighted L1 distance of the node signatures,
// found exactly (the same points, distances and order as comparing the
// query with every point) with a k-d tree whose nodes keep the tight
// bounding box of their points.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/parallel.h"

namespace kx {

/// The distance of feature space: the sum over the features j = 0 .. dims-1,
/// in that order and in single precision, of min(weight[j] * |x[j] - y[j]|,
/// cap). The cap bounds what one feature can say against a pair.
struct feature_metric {
  int32_t dims = 0;
  std::vector<float> weight;  ///< dims entries, each >= 0
  float cap = std::numeric_limits<float>::infinity();
};

inline float feature_distance(const feature_metric& m, const float* x, const float* y) {
  float d = 0.0f;
  for (int32_t j = 0; j < m.dims; ++j) {
    d += std::min(m.weight[static_cast<size_t>(j)] * std::fabs(x[j] - y[j]), m.cap);
  }
  return d;
}

/// One neighbour found: a point and its distance from the query. Neighbours
/// are ordered by distance, then by point number.
struct feature_hit {
  float distance = std::numeric_limits<float>::infinity();
  int32_t point = -1;
};

/// A node of the tree: the points order[first .. last-1]; an inner node has
/// two children, a leaf (left < 0) keeps its points' features at `values`.
struct feature_node {
  int32_t first = 0;
  int32_t last = 0;
  int32_t left = -1;
  int32_t right = -1;
  int64_t values = 0;  ///< leaves: offset of the leaf's block in leaf_values
};

/// The tree over a set of points (n x dims features, row-major). Each
/// leaf's features are stored feature by feature (dims rows of
/// leaf_stride(points) values), so that the distances of a query to all
/// points of a leaf are computed side by side.
struct feature_tree {
  int32_t dims = 0;
  int32_t points = 0;
  std::vector<int32_t> order;  ///< points in leaf order
  std::vector<feature_node> nodes;
  std::vector<float> boxes;        ///< per node: dims lows, then dims highs
  std::vector<float> leaf_values;  ///< the leaves' blocks
};

/// Points per leaf at most.
constexpr int32_t kFeatureLeafSize = 32;

/// The bytes a tree over n points of `dims` features holds.
size_t feature_tree_bytes(int64_t n, int32_t dims);

/// Builds the tree over `points` (n x m.dims, row-major). The weights of `m`
/// choose the splits (a tree serves every metric over the same features,
/// only less well); the result depends on the points alone, not on any
/// thread count. Allocation failure ends the run with a one-line message.
void feature_tree_build(feature_tree& t, const float* points, int32_t n, const feature_metric& m);

/// For each of the nq queries (nq x m.dims, row-major) its min(k, t.points)
/// nearest points of the tree under `m`, nearest first, ties to the smaller
/// point number, in out[q * k .. q * k + k - 1] (entries beyond t.points
/// keep point -1 and an infinite distance). Exactly what comparing the query
/// with every point gives. With `tied` (nq entries), tied[q] is 1 when more
/// points than the list holds lie at the distance of its k-th, so that which
/// of them it holds is decided by point number alone. Runs on the hands of
/// `team`; the result does not depend on how the work is split. Allocates
/// nothing.
void feature_nearest(const feature_tree& t, const feature_metric& m, const float* queries,
                     int32_t nq, int32_t k, worker_team& team, feature_hit* out,
                     uint8_t* tied = nullptr);

/// The same by comparing every query with every point, for checks.
void feature_nearest_exhaustive(const float* points, int32_t n, const feature_metric& m,
                                const float* queries, int32_t nq, int32_t k, feature_hit* out,
                                uint8_t* tied = nullptr);

}  // namespace kx
