// Node similarity from temporal node signatures.
#include "quality/signatures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/random.h"
#include "base/text.h"
#include "model/neighbours.h"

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
  for (int64_t v = first; v < last; ++v) {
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
  for (int64_t v = first; v < last; ++v) {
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

/// The features that take part, packed row by row so that the distance loop
/// is a short dense one, and their weights.
struct packed_features {
  int32_t used = 0;
  std::array<float, sig_feature_count> weight{};
  /// Largest contribution of one feature to a distance.
  float cap = std::numeric_limits<float>::infinity();
  std::vector<float> rows;  ///< row vertices x used
  std::vector<float> cols;  ///< column vertices x used
};

/// out[r * nc + c] = sum_j weight[j] * |rows[r][j] - cols[c][j]|, in j order.
void fill_distances(const packed_features& p, int64_t nr, int64_t nc, worker_team& team,
                    zeroed_array<float>& out) {
  const int32_t used = p.used;
  parallel_blocks(team, nr, [&](int64_t first, int64_t last, int32_t) {
    for (int64_t r = first; r < last; ++r) {
      const float* x = p.rows.data() + r * used;
      float* row = out.data() + r * nc;
      for (int64_t c = 0; c < nc; ++c) {
        const float* y = p.cols.data() + c * used;
        float d = 0.0f;
        for (int32_t j = 0; j < used; ++j) {
          d += std::min(p.weight[static_cast<size_t>(j)] * std::fabs(x[j] - y[j]), p.cap);
        }
        row[c] = d;
      }
    }
  });
}

/// The nearest column of a row or the nearest row of a column, and whether
/// it is strictly nearer than every other.
struct nearest {
  float distance = std::numeric_limits<float>::infinity();
  float runner_up = std::numeric_limits<float>::infinity();
  int64_t at = -1;
  void offer(float d, int64_t i) {
    if (d < distance) {
      runner_up = distance;
      distance = d;
      at = i;
    } else if (d < runner_up) {
      runner_up = d;
    }
  }
  void merge(const nearest& o) {
    if (o.distance < distance) {
      runner_up = std::min(distance, o.runner_up);
      distance = o.distance;
      at = o.at;
    } else {
      runner_up = std::min(runner_up, o.distance);
    }
  }
  bool unique() const { return at >= 0 && distance < runner_up; }
};

/// Re-weights the features by the inverse of their mean absolute difference
/// over the pairs that are each other's strictly nearest (pairs that are
/// almost surely the same vertex): under independent two-sided exponential
/// noise that makes the distance the pair's negative log-likelihood. Only
/// strict nearest pairs count, so that no tie is broken by vertex number.
/// Returns false (weights unchanged) when fewer than 8 such pairs exist.
bool calibrate_weights(packed_features& p, const std::array<float, sig_feature_count>& base,
                       float quantile, float cap, const zeroed_array<float>& distances, int64_t nr,
                       int64_t nc, worker_team& team) {
  // Each block keeps the nearest row of every column among its rows; the
  // blocks are merged in row order, which gives what one pass over all rows
  // gives, however many blocks there are.
  const int32_t t = block_count(team, nr);
  std::vector<nearest> row_best;
  std::vector<nearest> col_best;
  kx_try_alloc(kAllocMessage, [&] {
    row_best.assign(static_cast<size_t>(nr), nearest{});
    col_best.assign(static_cast<size_t>(t) * static_cast<size_t>(nc), nearest{});
  });
  parallel_blocks(team, nr, [&](int64_t first, int64_t last, int32_t b) {
    nearest* cb = col_best.data() + b * nc;
    for (int64_t r = first; r < last; ++r) {
      const float* row = distances.data() + r * nc;
      nearest& rb = row_best[static_cast<size_t>(r)];
      for (int64_t c = 0; c < nc; ++c) {
        rb.offer(row[c], c);
        cb[c].offer(row[c], r);
      }
    }
  });
  for (int32_t k = 1; k < t; ++k) {
    for (int64_t c = 0; c < nc; ++c)
      col_best[static_cast<size_t>(c)].merge(col_best[static_cast<size_t>(k * nc + c)]);
  }
  std::vector<float> diffs;
  kx_try_alloc(kAllocMessage,
               [&] { diffs.reserve(static_cast<size_t>(nr) * static_cast<size_t>(p.used)); });
  int64_t pairs = 0;
  for (int64_t r = 0; r < nr; ++r) {
    const nearest& rb = row_best[static_cast<size_t>(r)];
    if (!rb.unique()) continue;
    const nearest& cb = col_best[static_cast<size_t>(rb.at)];
    if (!cb.unique() || cb.at != r) continue;
    for (int32_t j = 0; j < p.used; ++j) {
      diffs.push_back(std::fabs(p.rows[static_cast<size_t>(r * p.used + j)] -
                                p.cols[static_cast<size_t>(rb.at * p.used + j)]));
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
  for (int32_t j = 0; j < p.used; ++j) {
    for (int64_t q = 0; q < pairs; ++q)
      column[static_cast<size_t>(q)] = diffs[static_cast<size_t>(q * p.used + j)];
    std::nth_element(column.begin(), column.begin() + at, column.end());
    const float scale = std::max(1e-6f, column[static_cast<size_t>(at)]);
    p.weight[static_cast<size_t>(j)] = base[static_cast<size_t>(j)] / scale;
  }
  p.cap = cap;
  return true;
}

}  // namespace

void similarity_compute(const graph& rows, const graph& cols, const signature_options& o,
                        worker_team& team, zeroed_array<float>& out) {
  const time_frame frame = signature_frame(rows, cols);
  std::vector<float> a;
  std::vector<float> b;
  signature_features(rows, frame, team, a);
  signature_features(cols, frame, team, b);
  const int64_t nr = rows.vertex_count;
  const int64_t nc = cols.vertex_count;
  kx_try_alloc("Error allocating similarity matrix. Not enough memory?",
               [&] { out.assign(static_cast<size_t>(nr) * static_cast<size_t>(nc), 0.0f); });
  packed_features p;
  std::array<int32_t, sig_feature_count> which{};
  float weight_sum = 0.0f;
  for (int32_t f = 0; f < sig_feature_count; ++f) {
    if (o.weights[static_cast<size_t>(f)] > 0.0f) {
      which[static_cast<size_t>(p.used)] = f;
      p.weight[static_cast<size_t>(p.used)] = o.weights[static_cast<size_t>(f)];
      weight_sum += o.weights[static_cast<size_t>(f)];
      ++p.used;
    }
  }
  if (p.used == 0 || nr == 0 || nc == 0) return;
  for (int32_t j = 0; j < p.used; ++j) p.weight[static_cast<size_t>(j)] /= weight_sum;
  const std::array<float, sig_feature_count> base = p.weight;
  kx_try_alloc(kAllocMessage, [&] {
    p.rows.assign(static_cast<size_t>(nr) * static_cast<size_t>(p.used), 0.0f);
    p.cols.assign(static_cast<size_t>(nc) * static_cast<size_t>(p.used), 0.0f);
  });
  for (int64_t v = 0; v < nr; ++v) {
    for (int32_t j = 0; j < p.used; ++j) {
      p.rows[static_cast<size_t>(v * p.used + j)] =
          a[static_cast<size_t>(v * sig_feature_count + which[static_cast<size_t>(j)])];
    }
  }
  for (int64_t v = 0; v < nc; ++v) {
    for (int32_t j = 0; j < p.used; ++j) {
      p.cols[static_cast<size_t>(v * p.used + j)] =
          b[static_cast<size_t>(v * sig_feature_count + which[static_cast<size_t>(j)])];
    }
  }

  // Distances in place; then, when asked, once more with calibrated
  // weights; then the scale; then the similarities.
  fill_distances(p, nr, nc, team, out);
  for (int32_t round = 0; round < o.calibration_rounds; ++round) {
    if (!calibrate_weights(p, base, o.noise_quantile, o.cap, out, nr, nc, team)) break;
    fill_distances(p, nr, nc, team, out);
  }
  const int32_t t = block_count(team, nr);
  std::vector<float> scratch;
  std::vector<float> reference;
  kx_try_alloc(kAllocMessage, [&] {
    scratch.assign(static_cast<size_t>(t) * static_cast<size_t>(nc), 0.0f);
    reference.assign(static_cast<size_t>(nr), 0.0f);
  });
  const int64_t rank = std::max<int64_t>(1, std::min<int64_t>(o.reference_rank, nc)) - 1;
  parallel_blocks(team, nr, [&](int64_t first, int64_t last, int32_t b) {
    float* s = scratch.data() + b * nc;
    for (int64_t r = first; r < last; ++r) {
      std::copy(out.data() + r * nc, out.data() + (r + 1) * nc, s);
      std::nth_element(s, s + rank, s + nc);
      reference[static_cast<size_t>(r)] = s[rank];
    }
  });
  std::sort(reference.begin(), reference.end());
  float scale = reference[static_cast<size_t>(nr / 2)];
  if (!(scale > 0.0f)) {
    // Most rows have an exact twin: the scale comes from the positive ones.
    const auto positive = std::upper_bound(reference.begin(), reference.end(), 0.0f);
    scale = positive != reference.end() ? *positive : 1.0f;
  }
  const float factor = o.sharpness / scale;
  const float floor = o.floor;
  parallel_blocks(team, nr, [&](int64_t first, int64_t last, int32_t) {
    for (int64_t r = first; r < last; ++r) {
      float* row = out.data() + r * nc;
      for (int64_t c = 0; c < nc; ++c) {
        const float s = std::exp(-factor * row[c]);
        row[c] = s >= floor ? s : 0.0f;
      }
    }
  });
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

double similarity_bytes(const graph& rows, const graph& cols, const signature_options& o,
                        int32_t hands) {
  const double nr = rows.vertex_count;
  const double nc = cols.vertex_count;
  const double matrix = nr * nc * sizeof(float);
  // While the features of the columns are made, those of the rows are kept.
  const double features = features_out_bytes(rows) + signature_features_bytes(cols, hands);
  double used = 0;
  for (const float w : o.weights) used += w > 0.0f ? 1 : 0;
  const double blocks = std::max(1.0, std::min<double>(hands, nr));
  // Then both sets of features, packed, and the larger of the scratch of a
  // calibration round (nearest rows and columns, the differences over
  // mutually nearest pairs, at most one per row) and that of the scale.
  const double kept = features_out_bytes(rows) + features_out_bytes(cols) + (nr + nc) * used * 4;
  const double calibration = o.calibration_rounds > 0
                                 ? (nr + blocks * nc) * sizeof(nearest) +
                                       nr * used * sizeof(float) + std::min(nr, nc) * sizeof(float)
                                 : 0.0;
  const double scale = blocks * nc * sizeof(float) + nr * sizeof(float);
  return matrix + std::max(features, kept + std::max(calibration, scale));
}

}  // namespace kx
