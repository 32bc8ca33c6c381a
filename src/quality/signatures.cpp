// Node similarity from temporal node signatures.
#include "quality/signatures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/errors.h"
#include "base/parallel.h"
#include "base/random.h"
#include "base/stop.h"
#include "model/neighbours.h"
#include "quality/feature_search.h"

namespace kx {

namespace {

constexpr const char* kAllocMessage = "Error allocating node signatures. Not enough memory?";

/// Sum of values[0 .. n-1] after sorting them, so that the sum does not
/// depend on the order in which the vertex's pairs are stored.
double sorted_sum(double* values, int64_t n) {
  std::sort(values, values + n);
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += values[i];
  return s;
}

struct span_event {
  double start;
  double end;
};

/// Per worker scratch, sized for the busiest vertex before the workers start.
struct feature_scratch {
  std::vector<span_event> events;
  std::vector<double> values;
};

/// Raw features of vertices first .. last-1 (times relative to the origin).
void raw_features(const graph& g, const neighbour_index& nb, const time_frame& frame, int64_t first,
                  int64_t last, feature_scratch& s, double* raw) {
  const std::vector<dymatelt>& lists = g.adjacency.values;
  constexpr double kQuantiles[] = {0.05, 0.25, 0.50, 0.75, 0.95};
  for (int64_t v = first; v < last && !stop_requested(); ++v) {
    double* f = raw + v * sig_feature_count;
    const int64_t b = nb.start[static_cast<size_t>(v)];
    const int64_t e = nb.start[static_cast<size_t>(v) + 1];
    int64_t events = 0;
    int64_t intervals = 0;
    double max_pair = 0.0;
    for (int64_t k = b; k < e; ++k) {
      const dymatelt& d = lists[static_cast<size_t>(nb.items[static_cast<size_t>(k)].entry)];
      double pair_time = 0.0;
      for (int32_t i = 0; i < d.len; ++i) {
        const double st = static_cast<double>(d.start[static_cast<size_t>(i)]) - frame.origin;
        const double en = static_cast<double>(d.end[static_cast<size_t>(i)]) - frame.origin;
        pair_time += en - st;
        s.events[static_cast<size_t>(events++)] = span_event{st, en};
      }
      intervals += d.len;
      max_pair = std::max(max_pair, pair_time);
      s.values[static_cast<size_t>(k - b)] = pair_time;
    }
    const int64_t degree = e - b;
    const double contact_time = sorted_sum(s.values.data(), degree);

    // The union of the vertex's contacts, in time order, and the times by
    // which given shares of it are over.
    span_event* ev = s.events.data();
    std::sort(ev, ev + events, [](const span_event& x, const span_event& y) {
      return x.start < y.start || (x.start == y.start && x.end < y.end);
    });
    int64_t merged = 0;
    for (int64_t i = 0; i < events; ++i) {
      if (merged > 0 && ev[i].start <= ev[merged - 1].end) {
        ev[merged - 1].end = std::max(ev[merged - 1].end, ev[i].end);
      } else {
        ev[merged++] = ev[i];
      }
    }
    double active = 0.0;
    for (int64_t i = 0; i < merged; ++i) active += ev[i].end - ev[i].start;
    double q[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (merged > 0) {
      int32_t next = 0;
      double covered = 0.0;
      for (int64_t i = 0; i < merged && next < 5; ++i) {
        const double len = ev[i].end - ev[i].start;
        while (next < 5 && covered + len >= kQuantiles[next] * active) {
          q[next] = ev[i].start + (kQuantiles[next] * active - covered);
          ++next;
        }
        covered += len;
      }
      for (; next < 5; ++next) q[next] = ev[merged - 1].end;
    }
    f[sig_degree] = static_cast<double>(degree);
    f[sig_intervals] = static_cast<double>(intervals);
    f[sig_contact_time] = contact_time;
    f[sig_max_pair_time] = max_pair;
    f[sig_mean_pair_time] = degree > 0 ? contact_time / static_cast<double>(degree) : 0.0;
    f[sig_active_time] = active;
    f[sig_first] = merged > 0 ? ev[0].start : 0.0;
    f[sig_q05] = q[0];
    f[sig_q25] = q[1];
    f[sig_q50] = q[2];
    f[sig_q75] = q[3];
    f[sig_q95] = q[4];
    f[sig_last] = merged > 0 ? ev[merged - 1].end : 0.0;
  }
}

/// Neighbour means of vertices first .. last-1, from the raw features of all.
void neighbour_features(const neighbour_index& nb, int64_t first, int64_t last, feature_scratch& s,
                        double* raw) {
  constexpr int32_t kFrom[] = {sig_degree, sig_contact_time, sig_max_pair_time};
  constexpr int32_t kTo[] = {sig_nb_degree, sig_nb_contact_time, sig_nb_max_pair_time};
  for (int64_t v = first; v < last && !stop_requested(); ++v) {
    const int64_t b = nb.start[static_cast<size_t>(v)];
    const int64_t e = nb.start[static_cast<size_t>(v) + 1];
    for (int32_t j = 0; j < 3; ++j) {
      for (int64_t k = b; k < e; ++k) {
        const int64_t w = nb.items[static_cast<size_t>(k)].vertex;
        s.values[static_cast<size_t>(k - b)] = std::log1p(raw[w * sig_feature_count + kFrom[j]]);
      }
      const double sum = sorted_sum(s.values.data(), e - b);
      raw[v * sig_feature_count + kTo[j]] = e > b ? sum / static_cast<double>(e - b) : 0.0;
    }
  }
}

/// Replaces column f of the n x sig_feature_count table by ranks in [0, 1]
/// (ties share their mean rank), written as floats into out.
void rank_column(const double* raw, int64_t n, int32_t f, int64_t* order, float* out) {
  for (int64_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [&](int64_t a, int64_t b) {
    const double x = raw[a * sig_feature_count + f];
    const double y = raw[b * sig_feature_count + f];
    return x < y || (x == y && a < b);
  });
  const double denominator = n > 1 ? static_cast<double>(n - 1) : 1.0;
  int64_t i = 0;
  while (i < n) {
    int64_t j = i + 1;
    const double x = raw[order[i] * sig_feature_count + f];
    while (j < n && raw[order[j] * sig_feature_count + f] == x) ++j;
    const double rank =
        n > 1 ? (static_cast<double>(i) + static_cast<double>(j - 1)) * 0.5 / denominator : 0.5;
    for (int64_t k = i; k < j; ++k) {
      out[order[k] * sig_feature_count + f] = static_cast<float>(rank);
    }
    i = j;
  }
}

}  // namespace

const char* signature_feature_name(int32_t f) {
  static constexpr const char* kNames[sig_feature_count] = {"degree",
                                                            "intervals",
                                                            "contact_time",
                                                            "max_pair_time",
                                                            "mean_pair_time",
                                                            "active_time",
                                                            "first",
                                                            "q05",
                                                            "q25",
                                                            "q50",
                                                            "q75",
                                                            "q95",
                                                            "last",
                                                            "nb_degree",
                                                            "nb_contact_time",
                                                            "nb_max_pair_time"};
  return f >= 0 && f < sig_feature_count ? kNames[f] : "?";
}

signature_options signature_defaults() {
  signature_options o;
  o.weights.fill(1.0f);
  o.sharpness = 1.0f;
  o.reference_rank = 2;
  o.calibration_rounds = 2;
  o.noise_quantile = 0.9f;
  o.cap = 2.0f;
  o.floor = 0.01f;
  return o;
}

time_frame signature_frame(const graph& a, const graph& b) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const graph* g : {&a, &b}) {
    for (const dymatelt& d : g->adjacency.values) {
      for (int32_t i = 0; i < d.len; ++i) {
        lo = std::min(lo, static_cast<double>(d.start[static_cast<size_t>(i)]));
        hi = std::max(hi, static_cast<double>(d.end[static_cast<size_t>(i)]));
      }
    }
  }
  time_frame t;
  if (lo <= hi) {
    t.origin = lo;
    t.span = std::max(1.0, hi - lo);
  }
  return t;
}

void signature_features(const graph& g, const time_frame& frame, worker_team& team,
                        std::vector<float>& out) {
  const int64_t n = g.vertex_count;
  neighbour_index nb;
  neighbour_index_build(g, nb);
  // The busiest vertex decides the scratch of every worker.
  int64_t most_events = 0;
  int64_t most_neighbours = 0;
  for (int64_t v = 0; v < n; ++v) {
    int64_t events = 0;
    for (int64_t k = nb.start[static_cast<size_t>(v)]; k < nb.start[static_cast<size_t>(v) + 1];
         ++k) {
      events += g.adjacency.values[static_cast<size_t>(nb.items[static_cast<size_t>(k)].entry)].len;
    }
    most_events = std::max(most_events, events);
    most_neighbours =
        std::max<int64_t>(most_neighbours, neighbour_degree(nb, static_cast<int32_t>(v)));
  }
  // The count-like features are ranked one column per block.
  std::vector<int32_t> columns;
  kx_try_alloc(kAllocMessage, [&] {
    for (int32_t f = 0; f < sig_feature_count; ++f) {
      if (!signature_is_time(f)) columns.push_back(f);
    }
  });
  const int32_t blocks = block_count(team, n);
  const int32_t column_blocks = block_count(team, static_cast<int64_t>(columns.size()));
  std::vector<feature_scratch> scratch;
  std::vector<double> raw;
  std::vector<int64_t> order;
  kx_try_alloc(kAllocMessage, [&] {
    scratch.resize(static_cast<size_t>(blocks));
    for (feature_scratch& s : scratch) {
      s.events.resize(static_cast<size_t>(most_events));
      s.values.resize(static_cast<size_t>(most_neighbours));
    }
    raw.assign(static_cast<size_t>(n) * sig_feature_count, 0.0);
    order.resize(static_cast<size_t>(n) * static_cast<size_t>(column_blocks));
    out.assign(static_cast<size_t>(n) * sig_feature_count, 0.0f);
  });
  parallel_blocks(team, n, [&](int64_t first, int64_t last, int32_t b) {
    raw_features(g, nb, frame, first, last, scratch[static_cast<size_t>(b)], raw.data());
  });
  parallel_blocks(team, n, [&](int64_t first, int64_t last, int32_t b) {
    neighbour_features(nb, first, last, scratch[static_cast<size_t>(b)], raw.data());
  });
  // Time features on the common axis; count-like ones by rank.
  for (int64_t v = 0; v < n; ++v) {
    for (int32_t f = sig_first; f <= sig_last; ++f) {
      out[static_cast<size_t>(v * sig_feature_count + f)] =
          static_cast<float>(raw[static_cast<size_t>(v * sig_feature_count + f)] / frame.span);
    }
  }
  parallel_blocks(team, static_cast<int64_t>(columns.size()),
                  [&](int64_t first, int64_t last, int32_t b) {
                    for (int64_t c = first; c < last; ++c) {
                      rank_column(raw.data(), n, columns[static_cast<size_t>(c)],
                                  order.data() + b * n, out.data());
                    }
                  });
}

namespace {

/// Rows queried in a calibration round at most. The calibration estimates
/// each feature's noise from the pairs that are each other's nearest, which
/// a sample of this many rows (every s-th row) estimates as well as all of
/// them; networks up to this size use every row.
constexpr int64_t kCalibrationRows = 65536;
/// A row keeps at most this many times its neighbours when they are
/// equally near.
constexpr int32_t kTiedRoom = 4;

/// The features that take part, packed row by row, and the distance over
/// them.
struct packed_features {
  feature_metric metric;
  std::vector<float> rows;  ///< row vertices x dims
  std::vector<float> cols;  ///< column vertices x dims
};

/// The nearest of two hits is strictly nearer than the other (or alone).
bool unique_nearest(const feature_hit* two) {
  return two[0].point >= 0 && (two[1].point < 0 || two[0].distance < two[1].distance);
}

/// Re-weights the features by the inverse of their noise over the pairs
/// that are each other's strictly nearest (pairs that are almost surely the
/// same vertex): under independent two-sided exponential noise that makes
/// the distance the pair's negative log-likelihood. Only strict nearest
/// pairs count, so that no tie is broken by vertex number. The rows looked
/// at are every `stride`-th; each of their nearest columns is checked
/// against all rows. Returns false (weights unchanged) when fewer than 8
/// such pairs exist.
bool calibrate_weights(packed_features& p, const std::vector<float>& base, float quantile,
                       float cap, int64_t stride, worker_team& team, feature_tree& tree) {
  const int32_t dims = p.metric.dims;
  const auto nr = static_cast<int32_t>(p.rows.size() / static_cast<size_t>(dims));
  const auto nc = static_cast<int32_t>(p.cols.size() / static_cast<size_t>(dims));
  const auto sampled = static_cast<int32_t>((nr + stride - 1) / stride);
  std::vector<float> queries;
  std::vector<feature_hit> row_best;
  std::vector<int32_t> asked;  // the sampled rows whose nearest column is checked
  std::vector<feature_hit> col_best;
  std::vector<float> diffs;
  kx_try_alloc(kAllocMessage, [&] {
    queries.resize(static_cast<size_t>(sampled) * static_cast<size_t>(dims));
    row_best.resize(static_cast<size_t>(sampled) * 2);
    asked.reserve(static_cast<size_t>(sampled));
  });
  for (int32_t s = 0; s < sampled; ++s) {
    std::copy_n(p.rows.begin() + static_cast<int64_t>(s) * stride * dims, dims,
                queries.begin() + static_cast<int64_t>(s) * dims);
  }
  feature_tree_build(tree, p.cols.data(), nc, p.metric);
  feature_nearest(tree, p.metric, queries.data(), sampled, 2, team, row_best.data());
  for (int32_t s = 0; s < sampled; ++s) {
    const feature_hit* h = row_best.data() + static_cast<int64_t>(s) * 2;
    if (!unique_nearest(h)) continue;
    std::copy_n(p.cols.begin() + static_cast<int64_t>(h[0].point) * dims, dims,
                queries.begin() + static_cast<int64_t>(asked.size()) * dims);
    asked.push_back(s);
  }
  const auto checked = static_cast<int32_t>(asked.size());
  kx_try_alloc(kAllocMessage, [&] {
    col_best.resize(static_cast<size_t>(checked) * 2);
    diffs.reserve(static_cast<size_t>(checked) * static_cast<size_t>(dims));
  });
  feature_tree_build(tree, p.rows.data(), nr, p.metric);
  feature_nearest(tree, p.metric, queries.data(), checked, 2, team, col_best.data());
  int64_t pairs = 0;
  for (int32_t q = 0; q < checked; ++q) {
    const int64_t r = static_cast<int64_t>(asked[static_cast<size_t>(q)]) * stride;
    const feature_hit* h = col_best.data() + static_cast<int64_t>(q) * 2;
    if (!unique_nearest(h) || h[0].point != r) continue;
    const int64_t c = row_best[static_cast<size_t>(asked[static_cast<size_t>(q)]) * 2].point;
    for (int32_t j = 0; j < dims; ++j) {
      diffs.push_back(std::fabs(p.rows[static_cast<size_t>(r * dims + j)] -
                                p.cols[static_cast<size_t>(c * dims + j)]));
    }
    ++pairs;
  }
  if (pairs < 8) return false;
  // Each feature's noise scale: a high quantile of its differences over
  // those pairs (the mean would be swamped by the many exact agreements of
  // coarse features, whose occasional misses would then outweigh all
  // others); contributions are capped, so that one feature's miss is
  // bounded evidence. 1e-6 of the normalised range (a rank step among a
  // million vertices) bounds the weights.
  std::vector<float> column;
  kx_try_alloc(kAllocMessage, [&] { column.resize(static_cast<size_t>(pairs)); });
  const auto at =
      static_cast<int64_t>(static_cast<double>(pairs - 1) * static_cast<double>(quantile));
  for (int32_t j = 0; j < dims; ++j) {
    for (int64_t q = 0; q < pairs; ++q)
      column[static_cast<size_t>(q)] = diffs[static_cast<size_t>(q * dims + j)];
    std::nth_element(column.begin(), column.begin() + at, column.end());
    const float scale = std::max(1e-6f, column[static_cast<size_t>(at)]);
    p.metric.weight[static_cast<size_t>(j)] = base[static_cast<size_t>(j)] / scale;
  }
  p.metric.cap = cap;
  return true;
}

/// The features of both networks with a weight above 0, packed, and the
/// starting weights (normalised to sum 1). No dims when none has a weight.
packed_features pack_features(const std::vector<float>& a, const std::vector<float>& b, int64_t nr,
                              int64_t nc, const signature_options& o) {
  packed_features p;
  std::vector<int32_t> which;
  float weight_sum = 0.0f;
  kx_try_alloc(kAllocMessage, [&] {
    for (int32_t f = 0; f < sig_feature_count; ++f) {
      if (o.weights[static_cast<size_t>(f)] > 0.0f) {
        which.push_back(f);
        p.metric.weight.push_back(o.weights[static_cast<size_t>(f)]);
        weight_sum += o.weights[static_cast<size_t>(f)];
      }
    }
  });
  const auto used = static_cast<int32_t>(which.size());
  p.metric.dims = used;
  if (used == 0) return p;
  for (float& w : p.metric.weight) w /= weight_sum;
  kx_try_alloc(kAllocMessage, [&] {
    p.rows.resize(static_cast<size_t>(nr) * static_cast<size_t>(used));
    p.cols.resize(static_cast<size_t>(nc) * static_cast<size_t>(used));
  });
  const auto pack = [&](const std::vector<float>& from, int64_t n, std::vector<float>& to) {
    for (int64_t v = 0; v < n; ++v) {
      for (int32_t j = 0; j < used; ++j) {
        to[static_cast<size_t>(v * used + j)] =
            from[static_cast<size_t>(v * sig_feature_count + which[static_cast<size_t>(j)])];
      }
    }
  };
  pack(a, nr, p.rows);
  pack(b, nc, p.cols);
  return p;
}

/// The distance scale: the median over rows of the distance to the row's
/// reference column (among its `k` nearest, at `rank`); when most rows
/// have an exact twin there, the smallest positive one (1 when none is).
float distance_scale(const std::vector<feature_hit>& hits, int64_t nr, int32_t k, int32_t rank) {
  std::vector<float> reference;
  kx_try_alloc(kAllocMessage, [&] { reference.resize(static_cast<size_t>(nr)); });
  for (int64_t r = 0; r < nr; ++r) {
    reference[static_cast<size_t>(r)] = hits[static_cast<size_t>(r * k + rank)].distance;
  }
  std::sort(reference.begin(), reference.end());
  float scale = reference[static_cast<size_t>(nr / 2)];
  if (!(scale > 0.0f)) {
    const auto positive = std::upper_bound(reference.begin(), reference.end(), 0.0f);
    scale = positive != reference.end() ? *positive : 1.0f;
  }
  return scale;
}

/// The features of both networks on their common time axis, packed.
packed_features packed_signatures(const graph& rows, const graph& cols, const signature_options& o,
                                  worker_team& team) {
  const time_frame frame = signature_frame(rows, cols);
  std::vector<float> a;
  std::vector<float> b;
  signature_features(rows, frame, team, a);
  signature_features(cols, frame, team, b);
  return pack_features(a, b, rows.vertex_count, cols.vertex_count, o);
}

/// The nearest columns of every row: `k` hits a row (the `kept` neighbours
/// and as many more as the distance scale needs), with the rows whose cut
/// falls among equally near columns found again in full.
struct nearest_columns {
  int32_t k = 0;
  int32_t kept = 0;
  std::vector<feature_hit> hits;
  std::vector<uint8_t> tied;       ///< more columns lie at a row's k-th distance
  std::vector<int64_t> extra_at;   ///< per row: where its hits found again start, or -1
  std::vector<feature_hit> extra;  ///< rows found again, each ended by an empty hit

  feature_hit* row(int64_t r) {
    if (!extra_at.empty() && extra_at[static_cast<size_t>(r)] >= 0) {
      return extra.data() + extra_at[static_cast<size_t>(r)];
    }
    return hits.data() + r * k;
  }
  /// The columns row r keeps: its neighbours and those as near as the last.
  int32_t length(int64_t r, const feature_hit* h) const {
    int32_t n = 0;
    if (!extra_at.empty() && extra_at[static_cast<size_t>(r)] >= 0) {
      while (h[n].point >= 0) ++n;
      return n;
    }
    n = kept;
    while (n < k && h[n].distance == h[kept - 1].distance) ++n;
    return n;
  }
};

/// Every row's nearest columns under the calibrated metric.
void find_nearest(const packed_features& p, const signature_options& o, worker_team& team,
                  feature_tree& tree, nearest_columns& out) {
  const auto nr = static_cast<int64_t>(p.rows.size() / static_cast<size_t>(p.metric.dims));
  const auto nc = static_cast<int64_t>(p.cols.size() / static_cast<size_t>(p.metric.dims));
  out.kept = static_cast<int32_t>(std::min<int64_t>(std::max(o.neighbours, 0), nc));
  out.k = static_cast<int32_t>(
      std::min<int64_t>(std::max(out.kept, std::max(o.reference_rank, 1)), nc));
  kx_try_alloc(kAllocMessage, [&] {
    out.hits.resize(static_cast<size_t>(nr) * static_cast<size_t>(out.k));
    out.tied.resize(static_cast<size_t>(nr));
  });
  feature_tree_build(tree, p.cols.data(), static_cast<int32_t>(nc), p.metric);
  feature_nearest(tree, p.metric, p.rows.data(), static_cast<int32_t>(nr), out.k, team,
                  out.hits.data(), out.tied.data());
}

/// A row whose cut falls inside a group of equally near columns keeps the
/// whole group, so that no vertex number decides which of them count; a
/// group that runs past the hits is found again with room for more (up to
/// kTiedRoom times the neighbours, beyond which numbers do decide), 64 rows
/// per hand at a time.
void keep_tied_groups(const packed_features& p, worker_team& team, const feature_tree& tree,
                      nearest_columns& n) {
  const auto nr = static_cast<int64_t>(n.tied.size());
  const int32_t k = n.k;
  const int32_t kept = n.kept;
  const int32_t room =
      static_cast<int32_t>(std::min<int64_t>(int64_t{kTiedRoom} * kept, tree.points));
  if (kept == 0 || room <= k) return;
  std::vector<int32_t> again;
  for (int64_t r = 0; r < nr; ++r) {
    const feature_hit* h = n.hits.data() + r * k;
    if (n.tied[static_cast<size_t>(r)] != 0 && h[k - 1].distance == h[kept - 1].distance) {
      kx_try_alloc(kAllocMessage, [&] { again.push_back(static_cast<int32_t>(r)); });
    }
  }
  if (again.empty()) return;
  const int32_t chunk = 64 * team.hands();
  const int32_t dims = p.metric.dims;
  std::vector<float> queries;
  std::vector<feature_hit> found;
  kx_try_alloc(kAllocMessage, [&] {
    n.extra_at.assign(static_cast<size_t>(nr), -1);
    queries.resize(static_cast<size_t>(chunk) * static_cast<size_t>(dims));
    found.resize(static_cast<size_t>(chunk) * static_cast<size_t>(room));
  });
  for (size_t first = 0; first < again.size(); first += static_cast<size_t>(chunk)) {
    const auto count = static_cast<int32_t>(std::min<size_t>(chunk, again.size() - first));
    for (int32_t q = 0; q < count; ++q) {
      std::copy_n(
          p.rows.begin() + static_cast<int64_t>(again[first + static_cast<size_t>(q)]) * dims, dims,
          queries.begin() + static_cast<int64_t>(q) * dims);
    }
    feature_nearest(tree, p.metric, queries.data(), count, room, team, found.data());
    for (int32_t q = 0; q < count; ++q) {
      const feature_hit* h = found.data() + static_cast<int64_t>(q) * room;
      int32_t length = kept;
      while (length < room && h[length].point >= 0 && h[length].distance == h[kept - 1].distance)
        ++length;
      kx_try_alloc(kAllocMessage, [&] {
        n.extra_at[static_cast<size_t>(again[first + static_cast<size_t>(q)])] =
            static_cast<int64_t>(n.extra.size());
        n.extra.insert(n.extra.end(), h, h + length);
        n.extra.push_back(feature_hit{});  // ends the row
      });
    }
  }
}

/// The similarity rows: exp(-factor * distance) of each row's kept
/// columns, 0 below the floor; the rows keep the positive ones, by column
/// (made in place of the hits).
void similarity_of(nearest_columns& n, float factor, float floor, worker_team& team,
                   similarity_rows& out) {
  const auto nr = static_cast<int64_t>(n.tied.size());
  parallel_blocks(team, nr, [&](int64_t first, int64_t last, int32_t) {
    for (int64_t r = first; r < last && !stop_requested(); ++r) {
      feature_hit* h = n.row(r);
      const int32_t length = n.length(r, h);
      int32_t positive = 0;
      for (int32_t i = 0; i < length; ++i) {
        const float sim = std::exp(-factor * h[i].distance);
        if (sim >= floor && sim > 0.0f) h[positive++] = feature_hit{sim, h[i].point};
      }
      std::sort(h, h + positive,
                [](const feature_hit& x, const feature_hit& y) { return x.point < y.point; });
      out.start[static_cast<size_t>(r) + 1] = positive;
    }
  });
  for (int64_t r = 0; r < nr; ++r)
    out.start[static_cast<size_t>(r) + 1] += out.start[static_cast<size_t>(r)];
  kx_try_alloc(kAllocMessage, [&] {
    out.col.resize(static_cast<size_t>(out.start.back()));
    out.score.resize(static_cast<size_t>(out.start.back()));
  });
  for (int64_t r = 0; r < nr; ++r) {
    const feature_hit* h = n.row(r);
    for (int64_t e = out.start[static_cast<size_t>(r)]; e < out.start[static_cast<size_t>(r) + 1];
         ++e, ++h) {
      out.col[static_cast<size_t>(e)] = h->point;
      out.score[static_cast<size_t>(e)] = h->distance;  // the similarity, in place of the distance
    }
  }
}

}  // namespace

void signature_similarity(const graph& rows, const graph& cols, const signature_options& o,
                          worker_team& team, similarity_rows& out, signature_space* space) {
  const int64_t nr = rows.vertex_count;
  const int64_t nc = cols.vertex_count;
  out = similarity_rows{};
  out.rows = rows.vertex_count;
  out.cols = cols.vertex_count;
  kx_try_alloc(kAllocMessage, [&] { out.start.assign(static_cast<size_t>(nr) + 1, 0); });
  packed_features p = packed_signatures(rows, cols, o, team);
  // Every phase ends early on a stop request; the rows are then left
  // incomplete and the caller discards them.
  if (stop_requested() || p.metric.dims == 0 || nr == 0 || nc == 0) return;
  // Weights calibrated on the nearest pairs, when asked; then every row's
  // nearest columns under them, and the scale of the distances.
  const std::vector<float> base = p.metric.weight;
  const int64_t stride = (nr + kCalibrationRows - 1) / kCalibrationRows;
  feature_tree tree;
  for (int32_t round = 0; round < o.calibration_rounds; ++round) {
    if (!calibrate_weights(p, base, o.noise_quantile, o.cap, stride, team, tree)) break;
    if (stop_requested()) return;
  }
  nearest_columns near;
  find_nearest(p, o, team, tree, near);
  if (stop_requested()) return;
  const int32_t rank = std::min(std::max(o.reference_rank, 1), near.k) - 1;
  const float factor = o.sharpness / distance_scale(near.hits, nr, near.k, rank);
  if (near.kept == 0) return;
  keep_tied_groups(p, team, tree, near);
  if (stop_requested()) return;
  tree = feature_tree{};
  if (space != nullptr) {
    space->metric = std::move(p.metric);
    space->rows = std::move(p.rows);
    space->cols = std::move(p.cols);
    space->factor = factor;
    space->floor = o.floor;
  }
  p = packed_features{};
  similarity_of(near, factor, o.floor, team, out);
}

double signature_space_bytes(const graph& rows, const graph& cols, const signature_options& o) {
  int32_t dims = 0;
  for (const float w : o.weights) dims += w > 0.0f ? 1 : 0;
  return (static_cast<double>(rows.vertex_count) + cols.vertex_count + 1) * dims * sizeof(float);
}

namespace {

/// The busiest vertex of g: its contact intervals and its neighbours, which
/// size the scratch of every block of the feature passes.
struct busiest_vertex {
  double events = 0.0;
  double neighbours = 0.0;
  double entries = 0.0;  ///< adjacency entries of g
};

busiest_vertex busiest_of(const graph& g) {
  busiest_vertex out;
  const spmat& A = g.adjacency;
  if (A.rows == 0 || A.row_start.empty()) return out;
  std::vector<double> events(static_cast<size_t>(g.vertex_count), 0.0);
  std::vector<double> degree(static_cast<size_t>(g.vertex_count), 0.0);
  for_each_entry(A, [&](int32_t u, int32_t v, const dymatelt& e) {
    events[static_cast<size_t>(u)] += e.len;
    events[static_cast<size_t>(v)] += e.len;
    degree[static_cast<size_t>(u)] += 1;
    degree[static_cast<size_t>(v)] += 1;
    out.entries += 1;
  });
  for (size_t v = 0; v < events.size(); ++v) {
    out.events = std::max(out.events, events[v]);
    out.neighbours = std::max(out.neighbours, degree[v]);
  }
  return out;
}

/// The count-like features, ranked one column per block.
constexpr int32_t kRankedColumns = sig_feature_count - (sig_last - sig_first + 1);

double features_out_bytes(const graph& g) {
  return static_cast<double>(g.vertex_count) * int32_t{sig_feature_count} * sizeof(float);
}

}  // namespace

double signature_features_bytes(const graph& g, int32_t hands) {
  const double n = g.vertex_count;
  const busiest_vertex b = busiest_of(g);
  const double blocks = std::max(1.0, std::min<double>(hands, n));
  const double column_blocks = std::max(1, std::min(hands, kRankedColumns));
  // The neighbour index; the list of ranked columns (grown to 16 entries);
  // per block the scratch of the busiest vertex; the raw features in double
  // precision; the orders of the ranking blocks; the result.
  const double neighbours = (n + 1) * sizeof(int64_t) + 2 * b.entries * sizeof(neighbour);
  const double columns = 16 * sizeof(int32_t);
  const double scratch = blocks * (sizeof(feature_scratch) + b.events * sizeof(span_event) +
                                   b.neighbours * sizeof(double));
  const double raw = n * int32_t{sig_feature_count} * sizeof(double);
  const double order = n * column_blocks * sizeof(int64_t);
  return neighbours + columns + scratch + raw + order + features_out_bytes(g);
}

double signature_similarity_bytes(const graph& rows, const graph& cols, const signature_options& o,
                                  int32_t hands) {
  const double nr = rows.vertex_count;
  const double nc = cols.vertex_count;
  const double start = (nr + 1) * sizeof(int64_t);
  // While the features of the columns are made, those of the rows are kept.
  const double features = features_out_bytes(rows) + signature_features_bytes(cols, hands);
  double used = 0;
  for (const float w : o.weights) used += w > 0.0f ? 1 : 0;
  const double packed = (nr + nc) * used * sizeof(float) + 2 * used * sizeof(float);
  const double packing = features_out_bytes(rows) + features_out_bytes(cols) + packed;
  // A calibration round: the tree over either network (its arrays keep the
  // larger size), the sampled rows' queries, hits and checks, the
  // differences over the mutually nearest pairs.
  const double tree = static_cast<double>(
      feature_tree_bytes(static_cast<int64_t>(std::max(nr, nc)), static_cast<int32_t>(used)));
  const double sampled = std::min(nr, static_cast<double>(kCalibrationRows));
  const double calibration = o.calibration_rounds > 0
                                 ? sampled * (2 * used * sizeof(float) + 4 * sizeof(feature_hit) +
                                              sizeof(int32_t) + sizeof(float))
                                 : 0.0;
  const double k = std::min(std::max<double>(o.neighbours, std::max(o.reference_rank, 1)), nc);
  // The hits and the tie marks; the rows found again go through rounds of
  // 64 rows per hand with room for kTiedRoom times the neighbours.
  const double room = std::min(static_cast<double>(kTiedRoom) * o.neighbours, nc);
  const double chunk = 64.0 * std::max(1, hands);
  const double hits =
      nr * (k * sizeof(feature_hit) + sizeof(uint8_t)) +
      (room > k ? chunk * (room * sizeof(feature_hit) + used * sizeof(float)) : 0.0);
  // The rows of the result beside the hits, and the scale's reference
  // distances before them.
  const double result =
      hits + std::max(nr * sizeof(float), similarity_rows_bytes(static_cast<int64_t>(nr),
                                                                static_cast<int64_t>(nr * k)));
  return start +
         std::max({features, packing, packed + tree + calibration, packed + tree + hits, result});
}

}  // namespace kx
