// Node similarity spread from known pairs.
#include "quality/anchor_similarity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/stop.h"
#include "model/neighbours.h"

namespace kx {

namespace {

constexpr const char* kAllocMessage = "Error allocating anchor similarity. Not enough memory?";

/// One neighbour of a vertex and the weight of their pair.
struct weighted_item {
  int32_t vertex = 0;
  float weight = 0.0f;
};

/// Neighbours of v are items[start[v] .. start[v + 1] - 1], by vertex number.
struct weighted_neighbours {
  std::vector<int64_t> start;
  std::vector<weighted_item> items;
};

double pair_time(const dymatelt& d) {
  double t = 0.0;
  for (int32_t i = 0; i < d.len; ++i) {
    t += static_cast<double>(d.end[static_cast<size_t>(i)]) -
         static_cast<double>(d.start[static_cast<size_t>(i)]);
  }
  return t;
}

void weighted_build(const graph& g, double unit, weighted_neighbours& out) {
  neighbour_index nb;
  neighbour_index_build(g, nb);
  kx_try_alloc(kAllocMessage, [&] {
    out.start = nb.start;
    out.items.resize(nb.items.size());
  });
  const std::vector<dymatelt>& lists = g.adjacency.values;
  for (size_t k = 0; k < nb.items.size(); ++k) {
    const double t = pair_time(lists[static_cast<size_t>(nb.items[k].entry)]);
    out.items[k] = weighted_item{nb.items[k].vertex, static_cast<float>(std::log1p(t / unit))};
  }
}

/// One kept entry of a row during a round.
struct row_entry {
  double value = 0.0;
  int32_t col = 0;
};

/// a ranks before b: more evidence, then the smaller column.
inline bool before(const row_entry& a, const row_entry& b) {
  return a.value > b.value || (a.value == b.value && a.col < b.col);
}

/// What one hand needs for a row: the evidence per range vertex (0 when
/// untouched) and the vertices touched.
struct row_scratch {
  std::vector<double> acc;
  std::vector<int32_t> touched;
  std::vector<row_entry> best;
};

/// A candidate pair of the greedy matching.
struct match_entry {
  double value = 0.0;
  int32_t u = 0;
  int32_t v = 0;
};

}  // namespace

anchor_options anchor_defaults() { return anchor_options{}; }

double anchor_time_unit(const graph& domain, const graph& range) {
  std::vector<float> lengths;
  kx_try_alloc(kAllocMessage, [&] {
    for (const graph* g : {&domain, &range}) {
      for (const dymatelt& d : g->adjacency.values) {
        for (int32_t i = 0; i < d.len; ++i) {
          lengths.push_back(d.end[static_cast<size_t>(i)] - d.start[static_cast<size_t>(i)]);
        }
      }
    }
  });
  if (lengths.empty()) return 1.0;
  const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end());
  const double unit = static_cast<double>(*middle);
  return unit > 0.0 && std::isfinite(unit) ? unit : 1.0;
}

void anchor_similarity(const graph& domain, const graph& range, const anchor_set& a,
                       const anchor_options& o, anchor_prior prior, worker_team& team,
                       anchor_rows& out) {
  const int32_t nd = domain.vertex_count;
  const int32_t nr = range.vertex_count;
  const int32_t k = std::max(1, std::min(o.row_entries, nr));
  out = anchor_rows{};
  out.rows = nd;
  out.cols = nr;
  out.k = k;
  const double unit = anchor_time_unit(domain, range);
  weighted_neighbours dn;
  weighted_neighbours rn;
  weighted_build(domain, unit, dn);
  weighted_build(range, unit, rn);

  const int32_t hands = team.hands();
  std::vector<int32_t> phi;       // domain -> range vertex, or -1
  std::vector<int32_t> next_phi;  // the matching of the round under way
  std::vector<int32_t> taken;     // range -> domain vertex, or -1
  std::vector<char> fixed;        // 1 for an anchored domain vertex
  std::vector<char> image;        // 1 for an anchor's image
  std::vector<row_scratch> scratch;
  std::vector<int32_t> count;   // entries of each row this round
  std::vector<row_entry> rows;  // nd x k, this round
  std::vector<match_entry> entries;
  std::vector<double> partial;  // per domain vertex, the overlap it adds
  kx_try_alloc(kAllocMessage, [&] {
    phi.assign(static_cast<size_t>(nd), -1);
    next_phi.assign(static_cast<size_t>(nd), -1);
    taken.assign(static_cast<size_t>(nr), -1);
    fixed.assign(static_cast<size_t>(nd), 0);
    image.assign(static_cast<size_t>(nr), 0);
    scratch.resize(static_cast<size_t>(hands));
    for (row_scratch& s : scratch) {
      s.acc.assign(static_cast<size_t>(nr), 0.0);
      s.touched.reserve(static_cast<size_t>(nr));
      s.best.resize(static_cast<size_t>(k));
    }
    count.assign(static_cast<size_t>(nd), 0);
    rows.resize(static_cast<size_t>(nd) * static_cast<size_t>(k));
    entries.reserve(static_cast<size_t>(nd) * static_cast<size_t>(k));
    partial.assign(static_cast<size_t>(nd), 0.0);
    out.count.assign(static_cast<size_t>(nd), 0);
    out.col.assign(static_cast<size_t>(nd) * static_cast<size_t>(k), 0);
    out.score.assign(static_cast<size_t>(nd) * static_cast<size_t>(k), 0.0f);
  });
  for (size_t i = 0; i < a.domain.size(); ++i) {
    phi[static_cast<size_t>(a.domain[i])] = a.range[i];
    fixed[static_cast<size_t>(a.domain[i])] = 1;
    image[static_cast<size_t>(a.range[i])] = 1;
  }

  // Rows are computed in chunks, each wholly by one hand, so that a row's
  // sums are added in the same order whatever the number of hands.
  constexpr int32_t kChunk = 64;
  const int32_t chunks = (nd + kChunk - 1) / kChunk;
  const auto row_of = [&](int32_t u, row_scratch& s) {
    count[static_cast<size_t>(u)] = 0;
    if (fixed[static_cast<size_t>(u)] != 0) return;
    for (int64_t p = dn.start[static_cast<size_t>(u)]; p < dn.start[static_cast<size_t>(u) + 1];
         ++p) {
      const weighted_item& x = dn.items[static_cast<size_t>(p)];
      const int32_t y = phi[static_cast<size_t>(x.vertex)];
      // A pair without contact time gives no evidence (and a touched
      // vertex always has a positive sum).
      if (y < 0 || !(x.weight > 0.0f)) continue;
      for (int64_t q = rn.start[static_cast<size_t>(y)]; q < rn.start[static_cast<size_t>(y) + 1];
           ++q) {
        const weighted_item& v = rn.items[static_cast<size_t>(q)];
        if (image[static_cast<size_t>(v.vertex)] != 0 || !(v.weight > 0.0f)) continue;
        double& cell = s.acc[static_cast<size_t>(v.vertex)];
        if (cell == 0.0) s.touched.push_back(v.vertex);
        cell += static_cast<double>(x.weight) * static_cast<double>(v.weight);
      }
    }
    int32_t filled = 0;
    for (const int32_t v : s.touched) {
      double value = s.acc[static_cast<size_t>(v)];
      s.acc[static_cast<size_t>(v)] = 0.0;
      if (prior.at != nullptr) value *= 1.0 + static_cast<double>(prior.at(prior.context, u, v));
      const row_entry e{value, v};
      if (!(value > 0.0) || (filled == k && !before(e, s.best[static_cast<size_t>(k - 1)]))) {
        continue;
      }
      int32_t at = filled < k ? filled++ : k - 1;
      while (at > 0 && before(e, s.best[static_cast<size_t>(at - 1)])) {
        s.best[static_cast<size_t>(at)] = s.best[static_cast<size_t>(at - 1)];
        --at;
      }
      s.best[static_cast<size_t>(at)] = e;
    }
    s.touched.clear();
    std::copy(s.best.begin(), s.best.begin() + filled,
              rows.begin() + static_cast<std::ptrdiff_t>(u) * k);
    count[static_cast<size_t>(u)] = filled;
  };

  double best_overlap = -1.0;
  for (int32_t round = 0; round < std::max(1, o.rounds); ++round) {
    // A stop request ends the rounds with the best one so far, whole: a
    // later round that it interrupts is dropped (the first always runs).
    if (round > 0 && stop_requested()) break;
    team.run(chunks, [&](int32_t chunk, int32_t hand) {
      if (round > 0 && stop_requested()) return;
      row_scratch& s = scratch[static_cast<size_t>(hand)];
      const int32_t last = std::min(nd, (chunk + 1) * kChunk);
      for (int32_t u = chunk * kChunk; u < last; ++u) row_of(u, s);
    });
    if (round > 0 && stop_requested()) break;
    // The greedy matching over every kept entry, most evidence first.
    entries.clear();
    for (int32_t u = 0; u < nd; ++u) {
      const row_entry* r = rows.data() + static_cast<std::ptrdiff_t>(u) * k;
      for (int32_t j = 0; j < count[static_cast<size_t>(u)]; ++j) {
        entries.push_back(match_entry{r[j].value, u, r[j].col});
      }
    }
    std::sort(entries.begin(), entries.end(), [](const match_entry& x, const match_entry& y) {
      if (x.value != y.value) return x.value > y.value;
      return x.u != y.u ? x.u < y.u : x.v < y.v;
    });
    std::fill(taken.begin(), taken.end(), -1);
    for (int32_t u = 0; u < nd; ++u) {
      next_phi[static_cast<size_t>(u)] =
          fixed[static_cast<size_t>(u)] != 0 ? phi[static_cast<size_t>(u)] : -1;
      if (next_phi[static_cast<size_t>(u)] >= 0)
        taken[static_cast<size_t>(next_phi[static_cast<size_t>(u)])] = u;
    }
    int32_t matched = 0;
    for (const match_entry& e : entries) {
      if (next_phi[static_cast<size_t>(e.u)] >= 0 || taken[static_cast<size_t>(e.v)] >= 0) continue;
      next_phi[static_cast<size_t>(e.u)] = e.v;
      taken[static_cast<size_t>(e.v)] = e.u;
      ++matched;
    }
    // The weighted contact the matching conserves, each pair once (from
    // its smaller domain vertex), added in vertex order.
    team.run(chunks, [&](int32_t chunk, int32_t) {
      const int32_t last = std::min(nd, (chunk + 1) * kChunk);
      for (int32_t u = chunk * kChunk; u < last; ++u) {
        double sum = 0.0;
        const int32_t y = next_phi[static_cast<size_t>(u)];
        if (y >= 0) {
          for (int64_t p = dn.start[static_cast<size_t>(u)];
               p < dn.start[static_cast<size_t>(u) + 1]; ++p) {
            const weighted_item& x = dn.items[static_cast<size_t>(p)];
            const int32_t z = next_phi[static_cast<size_t>(x.vertex)];
            if (x.vertex <= u || z < 0) continue;
            const int64_t f = sorted_neighbour_find(rn, y, z);
            if (f >= 0) {
              sum += static_cast<double>(x.weight) *
                     static_cast<double>(rn.items[static_cast<size_t>(f)].weight);
            }
          }
        }
        partial[static_cast<size_t>(u)] = sum;
      }
    });
    double overlap = 0.0;
    for (const double x : partial) overlap += x;
    out.rounds_run = round + 1;
    if (overlap > best_overlap) {
      best_overlap = overlap;
      out.kept_round = round;
      out.matched = matched;
      for (int32_t u = 0; u < nd; ++u) {
        out.count[static_cast<size_t>(u)] = count[static_cast<size_t>(u)];
        const row_entry* r = rows.data() + static_cast<std::ptrdiff_t>(u) * k;
        for (int32_t j = 0; j < count[static_cast<size_t>(u)]; ++j) {
          const size_t at =
              static_cast<size_t>(u) * static_cast<size_t>(k) + static_cast<size_t>(j);
          out.col[at] = r[j].col;
          out.score[at] = static_cast<float>(r[j].value);
        }
      }
    }
    const bool repeated = next_phi == phi;
    phi.swap(next_phi);
    if (repeated) break;
  }

  // Scores in (0, 1]: the kept round's evidence over its largest; each
  // anchored vertex has its image at 1.
  float largest = 0.0f;
  for (int32_t u = 0; u < nd; ++u) {
    if (out.count[static_cast<size_t>(u)] > 0) {
      largest = std::max(largest, out.score[static_cast<size_t>(u) * static_cast<size_t>(k)]);
    }
  }
  for (int32_t u = 0; u < nd; ++u) {
    const size_t at = static_cast<size_t>(u) * static_cast<size_t>(k);
    for (int32_t j = 0; j < out.count[static_cast<size_t>(u)]; ++j) {
      out.score[at + static_cast<size_t>(j)] /= largest;
    }
  }
  for (size_t i = 0; i < a.domain.size(); ++i) {
    const size_t at = static_cast<size_t>(a.domain[i]) * static_cast<size_t>(k);
    out.count[static_cast<size_t>(a.domain[i])] = 1;
    out.col[at] = a.range[i];
    out.score[at] = 1.0f;
  }
}

double anchor_similarity_bytes(const graph& domain, const graph& range, const anchor_options& o,
                               int32_t hands) {
  const double nd = domain.vertex_count;
  const double nr = range.vertex_count;
  const double k = std::max(1, std::min(o.row_entries, range.vertex_count));
  const auto index_bytes = [](const graph& g) {
    const double items = 2.0 * static_cast<double>(g.adjacency.values.size());
    // The weighted lists, and the plain neighbour index they are made from.
    return (g.vertex_count + 1.0) * sizeof(int64_t) * 2 + items * sizeof(weighted_item) +
           items * sizeof(neighbour);
  };
  double intervals = 0.0;
  for (const graph* g : {&domain, &range}) {
    for (const dymatelt& d : g->adjacency.values) intervals += d.len;
  }
  const double unit = intervals * sizeof(float);
  const double h = std::max(1, hands);
  const double work =
      nd * (2 * sizeof(int32_t) + sizeof(char) + sizeof(double)) +
      nr * (sizeof(int32_t) + sizeof(char)) +
      h * (sizeof(row_scratch) + nr * (sizeof(double) + sizeof(int32_t)) + k * sizeof(row_entry)) +
      nd * sizeof(int32_t) + nd * k * (sizeof(row_entry) + sizeof(match_entry));
  const double result = nd * sizeof(int32_t) + nd * k * (sizeof(int32_t) + sizeof(float));
  return std::max(unit, index_bytes(domain) + index_bytes(range) + work + result);
}

}  // namespace kx
