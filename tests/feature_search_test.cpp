// The tree search of feature space against comparing every query with every
// point: the same neighbours, distances and order, ties included, at every
// thread count.
#include "quality/feature_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "base/random.h"

using namespace kx;

namespace {

/// n x dims features on a grid of `levels` values in [0, 1] (few levels make
/// many exact ties), from one stream.
std::vector<float> grid_points(int32_t n, int32_t dims, int32_t levels, uint64_t name) {
  stream rng = stream_for(42, name, 0);
  std::vector<float> p(static_cast<size_t>(n) * static_cast<size_t>(dims));
  for (float& x : p) {
    x = static_cast<float>((rng.next() >> 33) % static_cast<uint64_t>(levels)) /
        static_cast<float>(levels - 1);
  }
  return p;
}

/// Equal weights (ties between points that differ in different features),
/// or weights from 0.1 to 100 with one of them 0 (a feature left out).
feature_metric metric_of(int32_t dims, float cap, bool equal, uint64_t name) {
  stream rng = stream_for(7, name, 1);
  feature_metric m;
  m.dims = dims;
  m.cap = cap;
  for (int32_t j = 0; j < dims; ++j) {
    const float w = 0.1f * static_cast<float>(1 + (rng.next() >> 40) % 1000);
    m.weight.push_back(equal ? 1.0f : j == 1 ? 0.0f : w);
  }
  return m;
}

TEST(FeatureSearch, TreeFindsWhatExhaustiveComparisonFinds) {
  const struct {
    int32_t points, queries, dims, k, levels;
    float cap;
    bool equal_weights;
  } cases[] = {
      {2000, 500, 16, 16, 4, 2.0f, false},    // ties at the cut
      {2000, 300, 2, 5, 3, 2.0f, false},      // nine distinct points: ties everywhere
      {3000, 400, 3, 4, 9, 2.0f, true},       // equally far in different features
      {3000, 400, 6, 16, 5, 0.3f, true},      // the same, the cap binding
      {2000, 500, 16, 2, 1000, 2.0f, false},  // the calibration rounds' k
      {3000, 300, 5, 7, 50, 1e30f, false},    // no cap
      {40, 30, 3, 100, 3, 1.0f, false},       // k above the number of points
      {1, 5, 4, 3, 2, 2.0f, false},           // a single point
      {0, 4, 4, 3, 2, 2.0f, false},           // no point at all
  };
  worker_team one(1);
  worker_team four(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.points << " points, k " << c.k << ", " << c.levels << " levels");
    const std::vector<float> points = grid_points(c.points, c.dims, c.levels, 1);
    const std::vector<float> queries = grid_points(c.queries, c.dims, c.levels, 2);
    const feature_metric m = metric_of(c.dims, c.cap, c.equal_weights, 3);
    feature_tree t;
    feature_tree_build(t, points.data(), c.points, m);
    const size_t size = static_cast<size_t>(c.queries) * static_cast<size_t>(c.k);
    std::vector<feature_hit> want(size);
    std::vector<feature_hit> got1(size);
    std::vector<feature_hit> got4(size);
    std::vector<uint8_t> tied1(static_cast<size_t>(c.queries));
    std::vector<uint8_t> tied4(static_cast<size_t>(c.queries));
    feature_nearest_exhaustive(points.data(), c.points, m, queries.data(), c.queries, c.k,
                               want.data());
    feature_nearest(t, m, queries.data(), c.queries, c.k, one, got1.data(), tied1.data());
    feature_nearest(t, m, queries.data(), c.queries, c.k, four, got4.data(), tied4.data());
    // A tie at the cut: the next nearest point lies at the k-th distance.
    const int32_t k1 = c.k + 1;
    std::vector<feature_hit> longer(static_cast<size_t>(c.queries) * static_cast<size_t>(k1));
    feature_nearest_exhaustive(points.data(), c.points, m, queries.data(), c.queries, k1,
                               longer.data());
    int32_t cut_ties = 0;
    for (int32_t q = 0; q < c.queries; ++q) {
      const feature_hit* h = longer.data() + static_cast<int64_t>(q) * k1;
      const bool tie = c.k < c.points && h[c.k].distance == h[c.k - 1].distance;
      cut_ties += tie;
      ASSERT_EQ(tied1[static_cast<size_t>(q)], tie ? 1 : 0) << "query " << q;
      ASSERT_EQ(tied4[static_cast<size_t>(q)], tie ? 1 : 0) << "query " << q;
    }
    if (c.levels <= 4 && c.points > 100) {
      EXPECT_GT(cut_ties, 0) << "the case should hold ties at the cut";
    }
    int64_t ties = 0;
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(got1[i].point, want[i].point) << "entry " << i;
      ASSERT_EQ(got1[i].distance, want[i].distance) << "entry " << i;
      ASSERT_EQ(got4[i].point, want[i].point) << "entry " << i;
      ASSERT_EQ(got4[i].distance, want[i].distance) << "entry " << i;
      if (i % static_cast<size_t>(c.k) > 0 && want[i].point >= 0 &&
          want[i].distance == want[i - 1].distance) {
        ++ties;
      }
      // Fewer points than k: the rest of the list is empty.
      if (static_cast<int32_t>(i % static_cast<size_t>(c.k)) >= c.points) {
        EXPECT_EQ(want[i].point, -1);
      }
    }
    if (c.levels <= 4 && c.points > 100) {
      EXPECT_GT(ties, 0) << "the case should hold ties";
    }
  }
}

TEST(FeatureSearch, TreeReportsItsBytes) {
  const std::vector<float> points = grid_points(1000, 16, 100, 4);
  feature_tree t;
  feature_tree_build(t, points.data(), 1000, metric_of(16, 2.0f, false, 5));
  const size_t held = t.order.capacity() * sizeof(int32_t) +
                      t.nodes.capacity() * sizeof(feature_node) +
                      t.boxes.capacity() * sizeof(float) + t.leaf_values.capacity() * sizeof(float);
  EXPECT_EQ(feature_tree_bytes(1000, 16), held);
}

}  // namespace
