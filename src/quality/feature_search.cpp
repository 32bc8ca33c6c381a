// Nearest vertices in feature space with a k-d tree of tight boxes.
#include "quality/feature_search.h"

#include <numeric>

#include "base/errors.h"
#include "base/stop.h"

namespace kx {

namespace {

constexpr const char* kAllocMessage = "Error allocating the feature search. Not enough memory?";
/// Queries per job of a round.
constexpr int32_t kQueriesPerJob = 64;
/// Leaf blocks are padded to a multiple of this many points, so that the
/// distance loop over a leaf runs over whole vector registers.
constexpr int32_t kLane = 8;

int32_t leaf_stride(int32_t count) { return (count + kLane - 1) / kLane * kLane; }

/// Leaves and padded leaf points of the tree over n points: a node of more
/// than kFeatureLeafSize points is split into halves of n/2 and n - n/2.
void count_leaves(int64_t n, int64_t& leaves, int64_t& padded) {
  if (n <= kFeatureLeafSize) {
    ++leaves;
    padded += leaf_stride(static_cast<int32_t>(n));
    return;
  }
  count_leaves(n / 2, leaves, padded);
  count_leaves(n - n / 2, leaves, padded);
}

struct tree_builder {
  const float* points;
  const feature_metric& metric;
  feature_tree& tree;

  float value(int32_t point, int32_t j) const {
    return points[static_cast<int64_t>(point) * tree.dims + j];
  }

  int32_t build(int32_t first, int32_t last) {
    const auto id = static_cast<int32_t>(tree.nodes.size());
    tree.nodes.push_back(feature_node{first, last, -1, -1, 0});
    const int32_t dims = tree.dims;
    float* lo = tree.boxes.data() + static_cast<int64_t>(id) * 2 * dims;
    float* hi = lo + dims;
    for (int32_t j = 0; j < dims; ++j) {
      lo[j] = std::numeric_limits<float>::infinity();
      hi[j] = -std::numeric_limits<float>::infinity();
    }
    for (int32_t i = first; i < last; ++i) {
      const int32_t p = tree.order[static_cast<size_t>(i)];
      for (int32_t j = 0; j < dims; ++j) {
        lo[j] = std::min(lo[j], value(p, j));
        hi[j] = std::max(hi[j], value(p, j));
      }
    }
    if (last - first <= kFeatureLeafSize) {
      leaf(id, first, last);
      return id;
    }
    // Split across the feature whose spread says most against a pair; past
    // twice the cap a wider spread says no more.
    int32_t split = 0;
    float widest = -1.0f;
    for (int32_t j = 0; j < dims; ++j) {
      const float said =
          std::min(metric.weight[static_cast<size_t>(j)] * (hi[j] - lo[j]), 2.0f * metric.cap);
      if (said > widest) {
        widest = said;
        split = j;
      }
    }
    const int32_t middle = first + (last - first) / 2;
    std::nth_element(tree.order.begin() + first, tree.order.begin() + middle,
                     tree.order.begin() + last, [&](int32_t a, int32_t b) {
                       const float x = value(a, split);
                       const float y = value(b, split);
                       return x < y || (x == y && a < b);
                     });
    const int32_t left = build(first, middle);
    const int32_t right = build(middle, last);
    tree.nodes[static_cast<size_t>(id)].left = left;
    tree.nodes[static_cast<size_t>(id)].right = right;
    return id;
  }

  void leaf(int32_t id, int32_t first, int32_t last) {
    const int32_t stride = leaf_stride(last - first);
    feature_node& node = tree.nodes[static_cast<size_t>(id)];
    node.values = static_cast<int64_t>(tree.leaf_values.size());
    tree.leaf_values.resize(tree.leaf_values.size() + static_cast<size_t>(stride) * tree.dims,
                            0.0f);
    float* block = tree.leaf_values.data() + node.values;
    for (int32_t i = first; i < last; ++i) {
      const int32_t p = tree.order[static_cast<size_t>(i)];
      for (int32_t j = 0; j < tree.dims; ++j) {
        block[static_cast<int64_t>(j) * stride + (i - first)] = value(p, j);
      }
    }
  }
};

/// The k best hits so far of one query, best first, and the distance of
/// the last point left out at the distance of the k-th (a point the list
/// would hold if it were longer).
struct best_hits {
  feature_hit* hits;
  int32_t k;
  int32_t found = 0;
  float left_out = -std::numeric_limits<float>::infinity();

  float worst() const {
    return found < k ? std::numeric_limits<float>::infinity() : hits[k - 1].distance;
  }
  static bool before(float d, int32_t p, const feature_hit& h) {
    return d < h.distance || (d == h.distance && p < h.point);
  }
  void offer(float d, int32_t p) {
    if (found == k && !before(d, p, hits[k - 1])) {
      if (d == hits[k - 1].distance) left_out = d;
      return;
    }
    const bool full = found == k;
    const feature_hit dropped = hits[k - 1];
    int32_t at = full ? k - 1 : found++;
    while (at > 0 && before(d, p, hits[at - 1])) {
      hits[at] = hits[at - 1];
      --at;
    }
    hits[at] = feature_hit{d, p};
    if (full && dropped.distance == hits[k - 1].distance) left_out = dropped.distance;
  }
  /// More points lie at the distance of the k-th than the list holds. The
  /// worst distance only falls, so a point left out at the final k-th
  /// distance was left out last among those at it or beyond.
  bool tied() const { return found == k && left_out == hits[k - 1].distance; }
};

/// The distances of x to the points of one leaf block, side by side. Each
/// is summed feature by feature in order, so it equals feature_distance
/// bit for bit.
void leaf_distances(const float* block, int32_t stride, const float* x, const feature_metric& m,
                    float* out) {
  for (int32_t i = 0; i < stride; ++i) out[i] = 0.0f;
  const float cap = m.cap;
  for (int32_t j = 0; j < m.dims; ++j) {
    const float xj = x[j];
    const float wj = m.weight[static_cast<size_t>(j)];
    const float* y = block + static_cast<int64_t>(j) * stride;
    for (int32_t i = 0; i < stride; ++i) out[i] += std::min(wj * std::fabs(xj - y[i]), cap);
  }
}

struct tree_query {
  const feature_tree& tree;
  const feature_metric& metric;
  const float* x;
  best_hits& best;

  /// A lower bound of the distance from x to every point in the node's box:
  /// each feature's term is at most the term of any point in the box
  /// (rounding is monotone), and the terms are summed in the same order.
  float bound(int32_t id) const {
    const int32_t dims = tree.dims;
    const float* lo = tree.boxes.data() + static_cast<int64_t>(id) * 2 * dims;
    const float* hi = lo + dims;
    float d = 0.0f;
    for (int32_t j = 0; j < dims; ++j) {
      const float gap = std::max(std::max(lo[j] - x[j], x[j] - hi[j]), 0.0f);
      d += std::min(metric.weight[static_cast<size_t>(j)] * gap, metric.cap);
    }
    return d;
  }

  void visit(int32_t id, float lower) {
    // Equal distances are still visited: a smaller point number wins a tie.
    if (lower > best.worst()) return;
    const feature_node& node = tree.nodes[static_cast<size_t>(id)];
    if (node.left < 0) {
      const int32_t count = node.last - node.first;
      float distances[kFeatureLeafSize];
      leaf_distances(tree.leaf_values.data() + node.values, leaf_stride(count), x, metric,
                     distances);
      for (int32_t i = 0; i < count; ++i) {
        if (distances[i] <= best.worst()) {
          best.offer(distances[i], tree.order[static_cast<size_t>(node.first + i)]);
        }
      }
      return;
    }
    const float left = bound(node.left);
    const float right = bound(node.right);
    if (right < left) {
      visit(node.right, right);
      visit(node.left, left);
    } else {
      visit(node.left, left);
      visit(node.right, right);
    }
  }
};

void clear_hits(feature_hit* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) out[i] = feature_hit{};
}

}  // namespace

size_t feature_tree_bytes(int64_t n, int32_t dims) {
  int64_t leaves = 0;
  int64_t padded = 0;
  if (n > 0) count_leaves(n, leaves, padded);
  const int64_t nodes = 2 * leaves - (n > 0 ? 1 : 0);
  return static_cast<size_t>(n) * sizeof(int32_t) +
         static_cast<size_t>(nodes) * (sizeof(feature_node) + 2 * sizeof(float) * dims) +
         static_cast<size_t>(padded) * sizeof(float) * dims;
}

void feature_tree_build(feature_tree& t, const float* points, int32_t n, const feature_metric& m) {
  t.dims = m.dims;
  t.points = std::max(n, 0);
  int64_t leaves = 0;
  int64_t padded = 0;
  if (t.points > 0) count_leaves(t.points, leaves, padded);
  const int64_t nodes = 2 * leaves - (t.points > 0 ? 1 : 0);
  kx_try_alloc(kAllocMessage, [&] {
    t.order.resize(static_cast<size_t>(t.points));
    t.nodes.clear();
    t.nodes.reserve(static_cast<size_t>(nodes));
    t.boxes.assign(static_cast<size_t>(nodes) * 2 * static_cast<size_t>(t.dims), 0.0f);
    t.leaf_values.clear();
    t.leaf_values.reserve(static_cast<size_t>(padded) * static_cast<size_t>(t.dims));
  });
  std::iota(t.order.begin(), t.order.end(), 0);
  if (t.points == 0) return;
  tree_builder b{points, m, t};
  b.build(0, t.points);  // within the sizes reserved above: no allocation fails here
}

void feature_nearest(const feature_tree& t, const feature_metric& m, const float* queries,
                     int32_t nq, int32_t k, worker_team& team, feature_hit* out, uint8_t* tied) {
  if (nq <= 0 || k <= 0) return;
  const int32_t kk = std::min(k, t.points);
  const int32_t jobs = (nq + kQueriesPerJob - 1) / kQueriesPerJob;
  team.run(jobs, [&](int32_t job, int32_t) {
    const int32_t first = job * kQueriesPerJob;
    const int32_t last = std::min(nq, first + kQueriesPerJob);
    // After a stop request the remaining queries are left empty (no hit),
    // so that a caller that looks at them before it checks reads no garbage.
    const bool stopped = stop_requested();
    for (int32_t q = first; q < last; ++q) {
      feature_hit* hits = out + static_cast<int64_t>(q) * k;
      clear_hits(hits, k);
      if (tied != nullptr) tied[q] = 0;
      if (kk == 0 || stopped) continue;
      best_hits best{hits, kk};
      tree_query query{t, m, queries + static_cast<int64_t>(q) * t.dims, best};
      query.visit(0, query.bound(0));
      if (tied != nullptr) tied[q] = best.tied() ? 1 : 0;
    }
  });
}

void feature_nearest_exhaustive(const float* points, int32_t n, const feature_metric& m,
                                const float* queries, int32_t nq, int32_t k, feature_hit* out,
                                uint8_t* tied) {
  const int32_t kk = std::min(k, n);
  for (int32_t q = 0; q < nq; ++q) {
    feature_hit* hits = out + static_cast<int64_t>(q) * k;
    clear_hits(hits, k);
    if (tied != nullptr) tied[q] = 0;
    if (kk <= 0) continue;
    best_hits best{hits, kk};
    const float* x = queries + static_cast<int64_t>(q) * m.dims;
    for (int32_t p = 0; p < n; ++p) {
      best.offer(feature_distance(m, x, points + static_cast<int64_t>(p) * m.dims), p);
    }
    if (tied != nullptr) tied[q] = best.tied() ? 1 : 0;
  }
}

}  // namespace kx
