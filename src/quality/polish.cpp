// Local search on one alignment with exact incremental scoring.
#include "quality/polish.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/random.h"
#include "base/stop.h"
#include "model/adjacency.h"
#include "model/neighbours.h"
#include "scoring/duration.h"
#include "scoring/score_formula.h"
#include "scoring/scoring.h"

namespace kx {

namespace {

constexpr double kMinGain = 1e-12;  // smaller score changes are rounding, not gain

int32_t draw_below(stream& rng, int32_t n) { return polish_draw_below(rng, n); }

double draw_unit(stream& rng) { return polish_draw_unit(rng); }

/// Neumaier's compensated sum: `sum + carry` is the running total.
void add_compensated(double& sum, double& carry, double x) {
  const double t = sum + x;
  if (std::fabs(sum) >= std::fabs(x)) {
    carry += (sum - t) + x;
  } else {
    carry += (x - t) + sum;
  }
  sum = t;
}

list_duration alone(const dymatelt& e) {
  list_duration d;
  conserved_duration(e.len, e.start.data(), e.end.data(), 0, nullptr, nullptr, &d.overlap,
                     &d.exclusive);
  return d;
}

/// Counts and times of a set of composite pairs.
struct tally {
  int64_t conserved = 0;
  int64_t composite = 0;
  double conserved_time = 0.0;
  double nonconserved_time = 0.0;
};

/// A pair both networks have: range list L against domain list D, in the
/// argument order of the reference scorer.
inline void add_both(tally& t, double sign, const pair_index& rx, const pair_ref& L,
                     const pair_index& dx, const pair_ref& D) {
  float overlap;
  float exclusive;
  const float* l = rx.pool.data() + L.offset;
  const float* d = dx.pool.data() + D.offset;
  conserved_duration(L.len, l, l + L.len, D.len, d, d + D.len, &overlap, &exclusive);
  t.conserved += sign > 0.0 ? 1 : -1;
  t.composite += sign > 0.0 ? 1 : -1;
  t.conserved_time += sign * static_cast<double>(overlap);
  t.nonconserved_time += sign * static_cast<double>(exclusive);
}

inline void add_one(tally& t, double sign, const list_duration& d) {
  t.composite += sign > 0.0 ? 1 : -1;
  t.conserved_time += sign * static_cast<double>(d.overlap);
  t.nonconserved_time += sign * static_cast<double>(d.exclusive);
}

/// The composite pairs {r, y} when domain vertex u sits on range vertex r,
/// for every other image y except `excl` (the other vertex of the move,
/// whose pair with r a move leaves alone), added with `sign`. Images of
/// vertices other than u are read from the current state. The pairs are
/// found through marks over the range vertices (cleared again before it
/// returns) rather than by searching the sorted neighbour lists: marks of
/// u's neighbours' images name u's pair with them, marks of r's neighbours
/// say that a pair is a range pair. The pairs are visited in the same order
/// either way.
void side(const polish_workspace& w, int32_t r, int32_t u, int32_t excl, double sign, tally& t) {
  const int32_t nd = w.domain->vertex_count;
  const pair_index& rn = *w.range_nb;
  const pair_index& dn = *w.domain_nb;
  const int32_t* where = w.where.data();
  const int32_t* perm = w.perm;
  const pair_ref* ritems = rn.items.data();
  const pair_ref* ditems = dn.items.data();
  int64_t* image_item = w.image_item.data();
  uint8_t* range_pair = w.range_pair.data();
  const int64_t r_first = rn.start[static_cast<size_t>(r)];
  const int64_t r_last = rn.start[static_cast<size_t>(r) + 1];
  const int64_t u_first = dn.start[static_cast<size_t>(u)];
  const int64_t u_last = dn.start[static_cast<size_t>(u) + 1];
  for (int64_t k = u_first; k < u_last; ++k) image_item[perm[ditems[k].vertex]] = k + 1;
  for (int64_t k = r_first; k < r_last; ++k) {
    const int32_t y = ritems[k].vertex;
    range_pair[y] = 1;
    if (y == excl) continue;
    if (where[y] >= nd) continue;  // not an image
    const int64_t f = image_item[y] - 1;
    if (f >= 0) {
      add_both(t, sign, rn, ritems[k], dn, ditems[f]);
    } else {
      add_one(t, sign, ritems[k].alone);
    }
  }
  for (int64_t k = u_first; k < u_last; ++k) {
    const int32_t y = perm[ditems[k].vertex];
    image_item[y] = 0;
    if (y == r || y == excl) continue;
    if (range_pair[y] != 0) continue;  // counted with the range pairs
    add_one(t, sign, ditems[k].alone);
  }
  for (int64_t k = r_first; k < r_last; ++k) range_pair[ritems[k].vertex] = 0;
}

polish_totals current_totals(const polish_workspace& w) {
  polish_totals t = w.totals;
  t.conserved_time = w.totals.conserved_time + w.conserved_time_carry;
  t.nonconserved_time = w.totals.nonconserved_time + w.nonconserved_time_carry;
  return t;
}

double node_score(const polish_workspace& w, int32_t u, int32_t r) {
  const auto nr = static_cast<size_t>(w.range->vertex_count);
  return static_cast<double>(carrier_node_score(*w.node, u, r, nr));
}

}  // namespace

void pair_index_build(const graph& g, pair_index& out) {
  neighbour_index nb;
  neighbour_index_build(g, nb);
  kx_try_alloc("Error allocating polish workspace. Not enough memory?", [&] {
    const std::vector<dymatelt>& lists = g.adjacency.values;
    std::vector<int64_t> offset(lists.size() + 1, 0);
    for (size_t e = 0; e < lists.size(); ++e) offset[e + 1] = offset[e] + 2 * int64_t{lists[e].len};
    // Offsets are 32-bit so that an item stays 20 bytes; no real network
    // has 2^30 contact intervals.
    if (offset.back() > std::numeric_limits<int32_t>::max()) {
      kx_error("Too many contact intervals for the polish index: %lld",
               static_cast<long long>(offset.back() / 2));
      kx_quit(1);
    }
    out.pool.assign(static_cast<size_t>(offset.back()), 0.0f);
    std::vector<list_duration> alone_of(lists.size());
    for (size_t e = 0; e < lists.size(); ++e) {
      const int32_t len = lists[e].len;
      std::copy(lists[e].start.begin(), lists[e].start.begin() + len, out.pool.begin() + offset[e]);
      std::copy(lists[e].end.begin(), lists[e].end.begin() + len,
                out.pool.begin() + offset[e] + len);
      alone_of[e] = alone(lists[e]);
    }
    out.start = nb.start;
    out.items.resize(nb.items.size());
    for (size_t k = 0; k < nb.items.size(); ++k) {
      const auto e = static_cast<size_t>(nb.items[k].entry);
      out.items[k] =
          pair_ref{nb.items[k].vertex, lists[e].len, static_cast<int32_t>(offset[e]), alone_of[e]};
    }
  });
}

std::unique_ptr<polish_indexes> polish_indexes_build(const graph& domain, const graph& range) {
  auto x = kx_try_alloc("Error allocating polish workspace. Not enough memory?",
                        [] { return std::make_unique<polish_indexes>(); });
  x->domain = &domain;
  x->range = &range;
  pair_index_build(domain, x->domain_nb);
  pair_index_build(range, x->range_nb);
  return x;
}

std::unique_ptr<polish_workspace> polish_workspace_malloc(const polish_indexes& indexes) {
  return kx_try_alloc("Error allocating polish workspace. Not enough memory?", [&] {
    auto w = std::make_unique<polish_workspace>();
    w->domain = indexes.domain;
    w->range = indexes.range;
    w->domain_nb = &indexes.domain_nb;
    w->range_nb = &indexes.range_nb;
    const auto n = static_cast<size_t>(indexes.range->vertex_count);
    const auto nd = static_cast<size_t>(indexes.domain->vertex_count);
    w->where.assign(n, 0);
    w->order.assign(nd, 0);
    w->next.assign(nd, 0);
    w->queued.assign(nd, 0);
    w->votes.assign(n, 0);
    w->touched.assign(n, 0);
    w->saved.assign(n, 0);
    w->best.assign(n, 0);
    w->image_item.assign(n, 0);
    w->range_pair.assign(n, 0);
    return w;
  });
}

namespace {

/// The bytes pair_index_build gives an index of g: the neighbour starts,
/// two items per adjacency entry and the pool of both ends of every list.
double pair_index_bytes(const graph& g) {
  double entries = 0.0;
  double intervals = 0.0;
  for_each_entry(g.adjacency, [&](int32_t, int32_t, const dymatelt& e) {
    entries += 1;
    intervals += e.len;
  });
  return (static_cast<double>(g.vertex_count) + 1) * sizeof(int64_t) +
         2 * entries * sizeof(pair_ref) + 2 * intervals * sizeof(float);
}

}  // namespace

double polish_indexes_bytes(const graph& domain, const graph& range) {
  return sizeof(polish_indexes) + pair_index_bytes(domain) + pair_index_bytes(range);
}

double polish_workspace_bytes(const graph& domain, const graph& range) {
  return sizeof(polish_workspace) +
         (5 * static_cast<double>(range.vertex_count) + 2 * domain.vertex_count) * sizeof(int32_t) +
         static_cast<double>(domain.vertex_count) * sizeof(uint8_t) +
         static_cast<double>(range.vertex_count) * (sizeof(int64_t) + sizeof(uint8_t));
}

polish_totals polish_recount(const polish_workspace& w) {
  const int32_t nd = w.domain->vertex_count;
  const pair_index& rn = *w.range_nb;
  const pair_index& dn = *w.domain_nb;
  const int32_t* perm = w.perm;
  const int32_t* where = w.where.data();
  polish_totals out;
  double ct_carry = 0.0;
  double nt_carry = 0.0;
  const auto add_times = [&](tally& t) {
    add_compensated(out.conserved_time, ct_carry, t.conserved_time);
    add_compensated(out.nonconserved_time, nt_carry, t.nonconserved_time);
    t.conserved_time = 0.0;
    t.nonconserved_time = 0.0;
  };
  // Every composite pair once, from its smaller range vertex x.
  for (int32_t u = 0; u < nd; ++u) {
    const int32_t x = perm[u];
    tally t;
    for (int64_t k = rn.start[static_cast<size_t>(x)]; k < rn.start[static_cast<size_t>(x) + 1];
         ++k) {
      const pair_ref& L = rn.items[static_cast<size_t>(k)];
      if (L.vertex <= x || where[L.vertex] >= nd) continue;
      const int64_t f = pair_find(dn, u, where[L.vertex]);
      if (f >= 0) {
        add_both(t, 1.0, rn, L, dn, dn.items[static_cast<size_t>(f)]);
      } else {
        add_one(t, 1.0, L.alone);
      }
      add_times(t);
    }
    for (int64_t k = dn.start[static_cast<size_t>(u)]; k < dn.start[static_cast<size_t>(u) + 1];
         ++k) {
      const pair_ref& D = dn.items[static_cast<size_t>(k)];
      const int32_t y = perm[D.vertex];
      if (y <= x || pair_find(rn, x, y) >= 0) continue;
      add_one(t, 1.0, D.alone);
      add_times(t);
    }
    out.conserved += t.conserved;
    out.composite += t.composite;
    if (w.node_data != 0) out.node_sum += node_score(w, u, x);
  }
  out.conserved_time += ct_carry;
  out.nonconserved_time += nt_carry;
  return out;
}

double polish_score_of(const polish_workspace& w, const polish_totals& t) {
  score_parts<double> p;
  p.conserved = t.conserved;
  p.composite = t.composite;
  p.domain_edges = w.domain->edge_count;
  p.induced = induced_edges_of(t.conserved, t.composite, p.domain_edges);
  p.conserved_time = t.conserved_time;
  p.nonconserved_time = t.nonconserved_time;
  const double edge = edge_measure(w.measure, p);
  const bool node_data = w.node_data != 0;
  const double node = node_data ? node_mean(t.node_sum, w.domain->vertex_count) : 0.0;
  return blended_score(edge, node, node_data, w.alpha);
}

void polish_begin(polish_workspace& w, alignment& a, const carrier& c) {
  w.perm = a.perm->values.data();
  w.measure = c.measure;
  // Without scores for every pair there is no node score to blend (the
  // reference scorer gives NaN then, and the polish leaves such an
  // alignment alone).
  w.node_data =
      c.node_data != 0 && carrier_has_node_scores(c, w.domain->vertex_count, w.range->vertex_count)
          ? 1
          : 0;
  w.alpha = c.alpha;
  w.node = &c;
  const int32_t n = w.range->vertex_count;
  for (int32_t i = 0; i < n; ++i) w.where[static_cast<size_t>(w.perm[i])] = i;
  w.totals = polish_recount(w);
  w.conserved_time_carry = 0.0;
  w.nonconserved_time_carry = 0.0;
  w.score = polish_score_of(w, w.totals);
}

polish_delta polish_evaluate(const polish_workspace& w, const polish_move& m) {
  tally t;
  polish_delta d;
  const int32_t u = m.u;
  const int32_t r1 = w.perm[u];
  if (m.target_is_range != 0) {
    const int32_t r2 = m.v;
    side(w, r1, u, -1, -1.0, t);
    side(w, r2, u, r1, 1.0, t);
    if (w.node_data != 0) d.node_sum = node_score(w, u, r2) - node_score(w, u, r1);
  } else {
    const int32_t v = m.v;
    const int32_t r2 = w.perm[v];
    side(w, r1, u, r2, -1.0, t);
    side(w, r2, v, r1, -1.0, t);
    side(w, r1, v, r2, 1.0, t);
    side(w, r2, u, r1, 1.0, t);
    if (w.node_data != 0) {
      d.node_sum = (node_score(w, u, r2) + node_score(w, v, r1)) -
                   (node_score(w, u, r1) + node_score(w, v, r2));
    }
  }
  d.conserved = t.conserved;
  d.composite = t.composite;
  d.conserved_time = t.conserved_time;
  d.nonconserved_time = t.nonconserved_time;
  polish_totals after = current_totals(w);
  after.conserved += d.conserved;
  after.composite += d.composite;
  after.conserved_time += d.conserved_time;
  after.nonconserved_time += d.nonconserved_time;
  after.node_sum += d.node_sum;
  d.score = polish_score_of(w, after);
  return d;
}

void polish_apply(polish_workspace& w, const polish_move& m, const polish_delta& d) {
  int32_t* perm = w.perm;
  int32_t* where = w.where.data();
  const int32_t u = m.u;
  const int32_t r1 = perm[u];
  if (m.target_is_range != 0) {
    const int32_t r2 = m.v;
    const int32_t slot = where[r2];
    perm[u] = r2;
    perm[slot] = r1;
    where[r2] = u;
    where[r1] = slot;
  } else {
    const int32_t v = m.v;
    const int32_t r2 = perm[v];
    perm[u] = r2;
    perm[v] = r1;
    where[r2] = u;
    where[r1] = v;
  }
  w.totals.conserved += d.conserved;
  w.totals.composite += d.composite;
  add_compensated(w.totals.conserved_time, w.conserved_time_carry, d.conserved_time);
  add_compensated(w.totals.nonconserved_time, w.nonconserved_time_carry, d.nonconserved_time);
  w.totals.node_sum += d.node_sum;
  w.score = polish_score_of(w, current_totals(w));
}

int32_t polish_propose(const polish_workspace& w, int32_t u, float p_structural, float p_candidate,
                       const candidate_lists* candidates, stream& rng) {
  const int32_t nr = w.range->vertex_count;
  const double roll = draw_unit(rng);
  if (roll < static_cast<double>(p_structural)) {
    const pair_index& dn = *w.domain_nb;
    const int32_t dd = pair_degree(dn, u);
    if (dd > 0) {
      const int32_t x =
          dn.items[static_cast<size_t>(dn.start[static_cast<size_t>(u)] + draw_below(rng, dd))]
              .vertex;
      const int32_t y = w.perm[x];
      const pair_index& rn = *w.range_nb;
      const int32_t dr = pair_degree(rn, y);
      if (dr > 0) {
        return rn.items[static_cast<size_t>(rn.start[static_cast<size_t>(y)] + draw_below(rng, dr))]
            .vertex;
      }
    }
  } else if (candidates != nullptr && candidates->length[static_cast<size_t>(u)] > 0 &&
             roll < static_cast<double>(p_structural) + static_cast<double>(p_candidate)) {
    const candidate_lists& c = *candidates;
    return c.col[static_cast<size_t>(u) * static_cast<size_t>(c.k) +
                 static_cast<size_t>(draw_below(rng, c.length[static_cast<size_t>(u)]))];
  }
  return draw_below(rng, nr);
}

namespace {

/// The `wanted` range vertices most often adjacent to the images of u's
/// neighbours, at least twice, most often first (ties to the smaller
/// number), without u's own image; at most `work` adjacencies are counted.
/// Returns how many were found (into `out`).
int32_t vote(polish_workspace& w, int32_t u, int32_t wanted, int32_t work, int32_t* out) {
  const pair_index& dn = *w.domain_nb;
  const pair_index& rn = *w.range_nb;
  int32_t* votes = w.votes.data();
  int32_t* touched = w.touched.data();
  int32_t distinct = 0;
  int64_t counted = 0;
  for (int64_t k = dn.start[static_cast<size_t>(u)];
       k < dn.start[static_cast<size_t>(u) + 1] && counted < work; ++k) {
    const int32_t y = w.perm[dn.items[static_cast<size_t>(k)].vertex];
    for (int64_t q = rn.start[static_cast<size_t>(y)];
         q < rn.start[static_cast<size_t>(y) + 1] && counted < work; ++q, ++counted) {
      const int32_t z = rn.items[static_cast<size_t>(q)].vertex;
      if (votes[z]++ == 0) touched[distinct++] = z;
    }
  }
  const auto before = [&](int32_t a, int32_t b) {
    return votes[a] > votes[b] || (votes[a] == votes[b] && a < b);
  };
  int32_t found = 0;
  const int32_t own = w.perm[u];
  for (int32_t i = 0; i < distinct; ++i) {
    const int32_t z = touched[i];
    if (votes[z] < 2 || z == own) continue;
    int32_t at = found;
    if (found < wanted) {
      ++found;
    } else if (before(z, out[wanted - 1])) {
      at = wanted - 1;
    } else {
      continue;
    }
    while (at > 0 && before(z, out[at - 1])) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = z;
  }
  for (int32_t i = 0; i < distinct; ++i) votes[touched[i]] = 0;
  return found;
}

/// Marks domain vertex x (when it is one) for the next pass.
inline void mark(polish_workspace& w, int32_t nd, int32_t& marked, int32_t x) {
  if (x < nd && w.queued[static_cast<size_t>(x)] == 0) {
    w.queued[static_cast<size_t>(x)] = 1;
    w.next[static_cast<size_t>(marked++)] = x;
  }
}

/// Marks domain vertex u and its neighbours, whose moves a move of u has
/// changed.
void mark_moved(polish_workspace& w, int32_t nd, int32_t& marked, int32_t u) {
  const pair_index& dn = *w.domain_nb;
  mark(w, nd, marked, u);
  for (int64_t k = dn.start[static_cast<size_t>(u)]; k < dn.start[static_cast<size_t>(u) + 1]; ++k)
    mark(w, nd, marked, dn.items[static_cast<size_t>(k)].vertex);
}

/// Marks the domain vertices mapped next to range vertex r, whose moves a
/// change of r's image has changed.
void mark_next_to(polish_workspace& w, int32_t nd, int32_t& marked, int32_t r) {
  const pair_index& rn = *w.range_nb;
  for (int64_t k = rn.start[static_cast<size_t>(r)]; k < rn.start[static_cast<size_t>(r) + 1]; ++k)
    mark(w, nd, marked, w.where[static_cast<size_t>(rn.items[static_cast<size_t>(k)].vertex)]);
}

}  // namespace

bool polish_move_to(const polish_workspace& w, int32_t u, int32_t z, polish_move& m) {
  if (z == w.perm[u]) return false;
  m.u = u;
  const int32_t slot = w.where[static_cast<size_t>(z)];
  if (slot < w.domain->vertex_count) {
    m.v = slot;
    m.target_is_range = 0;
  } else {
    m.v = z;
    m.target_is_range = 1;
  }
  return true;
}

namespace {

/// Ends the run when the workspace or the candidate lists were made for
/// other networks than the alignment's.
void check_polish_inputs(const alignment& a, const polish_workspace& w, const polish_options& o) {
  const int32_t nd = w.domain->vertex_count;
  const int32_t n = w.range->vertex_count;
  if (a.domain != w.domain || a.range != w.range || a.perm->degree != n) {
    kx_error("Polish workspace was made for other networks than the alignment's.");
    kx_quit(1);
  }
  if (o.candidates != nullptr && (o.candidates->rows != nd || o.candidates->cols != n)) {
    kx_error("Polish candidates are for %d x %d vertices, not %d x %d.", o.candidates->rows,
             o.candidates->cols, nd, n);
    kx_quit(1);
  }
}

/// Where the passes of one polish stand.
struct polish_search {
  using clock = std::chrono::steady_clock;
  clock::time_point started;
  double temperature = 0.0;
  bool annealing = false;
  double best_score = 0.0;  ///< the best state at the end of a pass (annealing)
  bool stop = false;        ///< a budget is spent, or a stop was requested
  int32_t marked = 0;       ///< vertices of the next pass (w.next)
};

/// Evaluates the move `m` and, when it gains (or the annealing lets it),
/// applies it and marks the vertices around it for the next pass; notes
/// when a budget is spent.
void try_move(polish_workspace& w, const polish_options& o, const polish_move& m, stream& rng,
              polish_search& search) {
  polish_report& rep = w.report;
  const polish_delta d = polish_evaluate(w, m);
  ++rep.evaluations;
  const double gain = d.score - w.score;
  bool take = gain > kMinGain;
  if (!take && search.temperature > 0.0) {
    take = draw_unit(rng) < std::exp(gain / search.temperature);
  }
  if (take) {
    const int32_t nd = w.domain->vertex_count;
    const int32_t from = w.perm[m.u];
    const int32_t to = m.target_is_range != 0 ? m.v : w.perm[m.v];
    polish_apply(w, m, d);
    ++rep.accepted;
    mark_moved(w, nd, search.marked, m.u);
    if (m.target_is_range == 0) mark_moved(w, nd, search.marked, m.v);
    mark_next_to(w, nd, search.marked, from);
    mark_next_to(w, nd, search.marked, to);
  }
  if (o.max_evaluations > 0 && rep.evaluations >= o.max_evaluations) search.stop = true;
  // A stop request (SIGINT, SIGTERM) ends the passes within 256 moves; the
  // alignment as it stands is then scored and kept as usual.
  if ((rep.evaluations & 255) == 0 && stop_requested()) search.stop = true;
  if (o.time_limit > 0.0 && (rep.evaluations & 255) == 0 &&
      std::chrono::duration<double>(polish_search::clock::now() - search.started).count() >
          o.time_limit) {
    search.stop = true;
  }
  if (search.stop) rep.exhausted = 1;
}

/// Whether range vertex z is the image of an anchored domain vertex, which
/// no move may take from it.
bool anchored_image(const polish_workspace& w, const polish_options& o, int32_t z) {
  if (o.anchors == nullptr) return false;
  const int32_t slot = w.where[static_cast<size_t>(z)];
  return slot < w.domain->vertex_count && anchor_holds(*o.anchors, slot);
}

/// The moves tried for domain vertex u in one pass: its first `scan`
/// similarity candidates, its votes, then `tries` proposals. An anchored
/// vertex is not moved, and no move takes an anchored vertex's image.
void try_vertex(polish_workspace& w, const polish_options& o, int32_t u, stream& rng,
                polish_search& search) {
  if (o.anchors != nullptr && anchor_holds(*o.anchors, u)) return;
  constexpr int32_t kMostVotes = 16;
  int32_t voted[kMostVotes];
  const int32_t votes = std::max(0, std::min(o.votes, kMostVotes));
  const int32_t found = votes > 0 ? vote(w, u, votes, o.vote_work, voted) : 0;
  const int32_t scan =
      o.candidates != nullptr ? std::min(o.scan, o.candidates->length[static_cast<size_t>(u)]) : 0;
  for (int32_t t = 0; t < scan + found + o.tries && !search.stop; ++t) {
    const int32_t z =
        t < scan ? o.candidates->col[static_cast<size_t>(u) * static_cast<size_t>(o.candidates->k) +
                                     static_cast<size_t>(t)]
        : t < scan + found ? voted[t - scan]
                           : polish_propose(w, u, o.p_structural, o.p_candidate, o.candidates, rng);
    polish_move m;
    if (!anchored_image(w, o, z) && polish_move_to(w, u, z, m)) try_move(w, o, m, rng, search);
  }
}

/// The vertices of pass `pass` into w.order (their count): every domain
/// vertex in the first full passes, then those marked in the pass before;
/// the marks are cleared for the pass to come.
int32_t pass_vertices(polish_workspace& w, const polish_options& o, int32_t pass,
                      polish_search& search) {
  const int32_t nd = w.domain->vertex_count;
  int32_t count = nd;
  if (pass >= o.full_passes) {
    count = search.marked;
    std::copy(w.next.begin(), w.next.begin() + count, w.order.begin());
  }
  for (int32_t i = 0; i < search.marked; ++i) {
    w.queued[static_cast<size_t>(w.next[static_cast<size_t>(i)])] = 0;
  }
  search.marked = 0;
  return count;
}

/// Passes, each over its vertices in a fresh random order, until the
/// passes, the vertices to try, a budget or the patience with passes of
/// too little gain run out. With annealing, the best state at the end of a
/// pass is kept in w.best and the temperature falls after each pass.
void run_passes(polish_workspace& w, const polish_options& o, stream& rng, polish_search& search) {
  const int32_t nd = w.domain->vertex_count;
  const int32_t n = w.range->vertex_count;
  int32_t* order = w.order.data();
  for (int32_t i = 0; i < nd; ++i) order[i] = i;
  std::fill(w.queued.begin(), w.queued.end(), 0);
  int32_t idle = 0;  // passes in a row without enough gain
  for (int32_t pass = 0; pass < o.max_passes && !search.stop; ++pass) {
    const int32_t count = pass_vertices(w, o, pass, search);
    if (count == 0) break;
    for (int32_t i = count - 1; i > 0; --i) std::swap(order[i], order[draw_below(rng, i + 1)]);
    const double pass_start = w.score;
    for (int32_t i = 0; i < count && !search.stop; ++i) try_vertex(w, o, order[i], rng, search);
    w.report.passes = pass + 1;
    if (search.annealing) {
      if (w.score > search.best_score) {
        search.best_score = w.score;
        std::copy(w.perm, w.perm + n, w.best.begin());
      }
      search.temperature *= o.cooling;
      if (search.temperature < 1e-12) search.temperature = 0.0;
    }
    if (search.temperature == 0.0 && w.score - pass_start < o.min_pass_gain) {
      if (++idle >= std::max(1, o.patience)) break;
    } else {
      idle = 0;
    }
  }
}

/// The reference scorer's last word: rescores `a`, and puts the mapping it
/// had on entry (w.saved) back when the score is not at least the score
/// before. Returns the moves accepted in the alignment returned.
int64_t settle(alignment& a, const carrier& c, compute_aux_space& space, polish_workspace& w) {
  polish_report& rep = w.report;
  alignment_compute(a, c, space);
  if (!(a.score >= rep.score_before)) {
    std::copy(w.saved.begin(), w.saved.end(), a.perm->values.begin());
    polish_begin(w, a, c);
    alignment_compute(a, c, space);
    rep.restored = 1;
    rep.score_after = a.score;
    return 0;
  }
  rep.score_after = a.score;
  return rep.accepted;
}

}  // namespace

int64_t alignment_polish(alignment& a, const carrier& c, compute_aux_space& space,
                         polish_workspace& w, stream& rng, const polish_options& o) {
  check_polish_inputs(a, w, o);
  const int32_t nd = w.domain->vertex_count;
  const int32_t n = w.range->vertex_count;
  polish_report& rep = w.report;
  rep = polish_report{};
  alignment_compute(a, c, space);
  rep.score_before = a.score;
  std::copy(a.perm->values.begin(), a.perm->values.end(), w.saved.begin());
  polish_begin(w, a, c);
  if (nd == 0 || n < 2) {
    rep.score_after = a.score;
    return 0;
  }
  polish_search search;
  if (o.time_limit > 0.0) search.started = polish_search::clock::now();
  search.temperature = o.temperature > 0.0 ? o.temperature : 0.0;
  search.annealing = search.temperature > 0.0;
  search.best_score = w.score;
  if (search.annealing) std::copy(w.perm, w.perm + n, w.best.begin());
  run_passes(w, o, rng, search);
  if (search.annealing && search.best_score > w.score) {
    std::copy(w.best.begin(), w.best.end(), a.perm->values.begin());
    polish_begin(w, a, c);
  }
  return settle(a, c, space, w);
}

}  // namespace kx
