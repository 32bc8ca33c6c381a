// The composite graph: its scratch record, the plan that every composite of
// two networks shares, and the build.
#include "scoring/composite.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "composite_build.h"
#include "model/adjacency.h"
#include "scoring/duration.h"

namespace kx {

namespace {

/// An event list paired with an empty one, as the scorer sees an entry that
/// only one network has.
list_duration alone(const dymatelt& e) {
  list_duration d;
  conserved_duration(e.len, e.start.data(), e.end.data(), 0, nullptr, nullptr, &d.overlap,
                     &d.exclusive);
  return d;
}

/// The domain half of the plan: each domain entry's endpoints, its list's
/// durations alone and its unsorted composite entry, in domain order.
void plan_domain_entries(composite_plan& plan, const graph& domain, const compute_aux_space& s) {
  const int32_t ed = domain.edge_count;
  const int32_t er = s.range_entry_count;
  plan.domain_u.assign(static_cast<size_t>(ed), 0);
  plan.domain_v.assign(static_cast<size_t>(ed), 0);
  plan.domain_alone.assign(static_cast<size_t>(ed), list_duration{});
  plan.domain_entries.assign(s.entries.begin() + er, s.entries.end());
  int32_t kd = 0;
  for_each_entry(domain.adjacency, [&](int32_t i, int32_t c, const dymatelt& e) {
    KX_CHECK(kd < ed);
    KX_CHECK(0 <= i && i < domain.vertex_count && 0 <= c && c < domain.vertex_count);
    plan.domain_u[static_cast<size_t>(kd)] = i;
    plan.domain_v[static_cast<size_t>(kd)] = c;
    plan.domain_alone[static_cast<size_t>(kd)] = alone(e);
    ++kd;
  });
  KX_CHECK(kd == ed);
}

/// The entries at each domain vertex, in domain order, and whether every
/// composite row can be summed without building it: not when a pair is
/// stored twice or a vertex is joined to itself (the full build decides
/// then).
void plan_incidence(composite_plan& plan, int32_t domain_vertices) {
  const auto nd = static_cast<size_t>(domain_vertices);
  const auto ed = static_cast<int32_t>(plan.domain_u.size());
  plan.incidence_start.assign(nd + 1, 0);
  bool direct = true;
  for (int32_t k = 0; k < ed; ++k) {
    const auto u = static_cast<size_t>(plan.domain_u[static_cast<size_t>(k)]);
    const auto v = static_cast<size_t>(plan.domain_v[static_cast<size_t>(k)]);
    if (u == v) direct = false;
    plan.incidence_start[u + 1] += 1;
    plan.incidence_start[v + 1] += 1;
  }
  for (size_t i = 0; i < nd; ++i) {
    plan.max_incidence = std::max(plan.max_incidence, plan.incidence_start[i + 1]);
    plan.incidence_start[i + 1] += plan.incidence_start[i];
  }
  const auto slots = static_cast<size_t>(plan.incidence_start[nd]);
  plan.incidence_other.assign(slots, 0);
  plan.incidence_entry.assign(slots, 0);
  plan.incidence_alone.assign(slots, list_duration{});
  std::vector<int32_t> next(plan.incidence_start.begin(), plan.incidence_start.end() - 1);
  const auto add = [&](int32_t at, int32_t other, int32_t k) {
    const auto q = static_cast<size_t>(next[static_cast<size_t>(at)]++);
    plan.incidence_other[q] = other;
    plan.incidence_entry[q] = k;
    plan.incidence_alone[q] = plan.domain_alone[static_cast<size_t>(k)];
  };
  for (int32_t k = 0; k < ed; ++k) {
    const int32_t u = plan.domain_u[static_cast<size_t>(k)];
    const int32_t v = plan.domain_v[static_cast<size_t>(k)];
    add(u, v, k);
    if (u != v) add(v, u, k);
  }
  // A pair stored twice names one neighbour twice in a vertex's list.
  std::vector<int32_t> seen(nd, -1);
  for (size_t i = 0; i < nd && direct; ++i) {
    for (int32_t p = plan.incidence_start[i]; p < plan.incidence_start[i + 1]; ++p) {
      const auto o = static_cast<size_t>(plan.incidence_other[static_cast<size_t>(p)]);
      if (seen[o] == static_cast<int32_t>(i)) direct = false;
      seen[o] = static_cast<int32_t>(i);
    }
  }
  plan.rows_direct = direct;
}

/// The range half of every composite: a stable counting sort of the range
/// entries by their larger endpoint. Range rows are visited in increasing
/// order, so each composite row gets its range entries in increasing
/// column order.
void plan_range_half(composite_plan& plan, const graph& range, const compute_aux_space& s) {
  const int32_t n = range.vertex_count;
  const int32_t er = range.edge_count;
  const auto N = static_cast<size_t>(n);
  plan.range_row_start.assign(N + 1, 0);
  for (int32_t j = 0; j < er; ++j) {
    const int32_t hi = s.hi_vertex[static_cast<size_t>(j)];
    KX_CHECK(0 <= s.lo_vertex[static_cast<size_t>(j)] && hi < n);
    plan.range_row_start[static_cast<size_t>(hi) + 1] += 1;
  }
  for (size_t r = 0; r < N; ++r) plan.range_row_start[r + 1] += plan.range_row_start[r];
  plan.range_col.assign(static_cast<size_t>(er), 0);
  plan.range_placed.assign(static_cast<size_t>(er), compmatelt{});
  plan.range_alone.assign(static_cast<size_t>(er), list_duration{});
  std::vector<int32_t> fill(plan.range_row_start.begin(), plan.range_row_start.end() - 1);
  int32_t j = 0;
  for_each_entry(range.adjacency, [&](int32_t, int32_t, const dymatelt& e) {
    const int32_t hi = s.hi_vertex[static_cast<size_t>(j)];
    const auto p = static_cast<size_t>(fill[static_cast<size_t>(hi)]++);
    plan.range_col[p] = s.lo_vertex[static_cast<size_t>(j)];
    plan.range_placed[p] = s.entries[static_cast<size_t>(j)];
    plan.range_alone[p] = alone(e);
    ++j;
  });
}

/// An adjacency that stored one pair twice would make the merge join two
/// range entries; refuses it here, once, with the merge's own check.
void refuse_range_pairs_stored_twice(const composite_plan& plan) {
  const size_t rows = plan.range_row_start.size() - 1;
  std::vector<int32_t> seen(rows, -1);
  for (size_t r = 0; r < rows; ++r) {
    const int32_t first = plan.range_row_start[r];
    for (int32_t p = first; p < plan.range_row_start[r + 1]; ++p) {
      const int32_t c = plan.range_col[static_cast<size_t>(p)];
      KX_CHECK_AS(seen[static_cast<size_t>(c)] < first, "spA[k].lr==1");
      seen[static_cast<size_t>(c)] = p;
    }
  }
}

/// Prepares what every composite between `domain` and `range` shares, from
/// the unsorted entries and the fixed range endpoints already in `s`.
std::shared_ptr<const composite_plan> make_plan(const graph& domain, const graph& range,
                                                const compute_aux_space& s) {
  auto plan = std::make_shared<composite_plan>();
  plan->domain = &domain;
  plan->range = &range;
  plan_domain_entries(*plan, domain, s);
  plan_incidence(*plan, domain.vertex_count);
  plan_range_half(*plan, range, s);
  refuse_range_pairs_stored_twice(*plan);
  return plan;
}

}  // namespace

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range) {
  return compute_aux_space_malloc(domain, range, nullptr);
}

namespace {

/// Gives `s` the arrays over the E entries of a composite and fills the
/// unsorted entries as every build would set them: range entries first
/// (their endpoints fixed), then the domain entries, whose endpoints each
/// build maps anew. May throw std::bad_alloc.
void fill_composite_arrays(compute_aux_space& s, const graph& domain, const graph& range) {
  const int32_t er = range.edge_count;
  const int32_t ed = domain.edge_count;
  const auto E = static_cast<size_t>(er) + static_cast<size_t>(ed);
  s.col_index.assign(E, 0);
  s.lo_vertex.assign(E, 0);
  s.hi_vertex.assign(E, 0);
  s.entries.assign(E, compmatelt{});
  s.spA.assign(E, compmatelt{});
  s.entry_alone.assign(E, list_duration{});
  s.domain_sorted.assign(static_cast<size_t>(ed), 0);
  s.domain_sorted_col.assign(static_cast<size_t>(ed), 0);
  int32_t k = 0;
  for_each_entry(range.adjacency, [&](int32_t i, int32_t c, const dymatelt& e) {
    KX_CHECK(k < er);
    s.lo_vertex[static_cast<size_t>(k)] = std::min(i, c);
    s.hi_vertex[static_cast<size_t>(k)] = std::max(i, c);
    compmatelt& x = s.entries[static_cast<size_t>(k)];
    x.lr = 0;
    x.count = 1;
    x.left_len = e.len;
    x.left_start = e.start.data();
    x.left_end = e.end.data();
    ++k;
  });
  KX_CHECK(k == er);
  int32_t kd = 0;
  for_each_entry(domain.adjacency, [&](int32_t, int32_t, const dymatelt& e) {
    KX_CHECK(kd < ed);
    compmatelt& x = s.entries[static_cast<size_t>(er + kd)];
    x.lr = 1;
    x.count = 1;
    x.right_len = e.len;
    x.right_start = e.start.data();
    x.right_end = e.end.data();
    ++kd;
  });
  KX_CHECK(kd == ed);
  s.composite_arrays = true;
}

/// The longest event list of a network (0 without edges).
int32_t longest_list(const graph& g) {
  int32_t longest = 0;
  for_each_entry(g.adjacency,
                 [&](int32_t, int32_t, const dymatelt& e) { longest = std::max(longest, e.len); });
  return longest;
}

}  // namespace

void composite_arrays_ready(compute_aux_space& s, const graph& domain, const graph& range) {
  if (s.composite_arrays) return;
  kx_try_alloc("Allocation error.", [&] { fill_composite_arrays(s, domain, range); });
}

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain, const graph& range,
                                                            const compute_aux_space* share) {
  return kx_try_alloc("Allocation error.", [&] {
    const int32_t n = range.vertex_count;
    const int32_t er = range.edge_count;
    const int32_t ed = domain.edge_count;
    const int64_t total = static_cast<int64_t>(er) + static_cast<int64_t>(ed);
    if (n < 0 || er < 0 || ed < 0 || total > std::numeric_limits<int32_t>::max()) {
      kx_error("Allocation error.");
      kx_quit(1);
    }
    const auto N = static_cast<size_t>(n);
    auto s = std::make_unique<compute_aux_space>();
    s->row_start.assign(N + 1, 0);
    s->row_length.assign(N, 0);
    s->col_position.assign(N, -1);
    s->coverage.assign(N, 1);
    s->domain_row_end.assign(N, 0);
    s->range_entry_count = er;
    s->domain_entry_count = ed;
    s->domain_vertex_count = domain.vertex_count;
    s->max_entries = static_cast<int32_t>(total);

    // Scoring sums straight from the plan, so a record that shares one
    // gets the arrays of a whole composite only when one is built in it;
    // the record that makes the plan needs its unsorted entries anyway.
    if (share != nullptr && share->plan && share->plan->domain == &domain &&
        share->plan->range == &range) {
      s->plan = share->plan;
    } else {
      fill_composite_arrays(*s, domain, range);
      s->plan = make_plan(domain, range, *s);
    }

    s->image_of.assign(N, -1);
    s->marks.assign(N + 1, vertex_mark{});
    s->row_entries.assign(static_cast<size_t>(s->plan->max_incidence), 0);
    s->spare_memo.assign(static_cast<size_t>(er), duration_memo{});

    const auto L =
        static_cast<size_t>(longest_list(domain)) + static_cast<size_t>(longest_list(range));
    s->scratch_start.assign(L, 0.0f);
    s->scratch_end.assign(L, 0.0f);
    return s;
  });
}

void compute_aux_space_delete(std::unique_ptr<compute_aux_space> space) { space.reset(); }

namespace {

/// What the plan's incidence lists take for a domain: their slots (two per
/// entry, one at each end) and the longest list of one vertex.
struct incidence_size {
  double slots = 0.0;
  int32_t longest = 0;
};

incidence_size incidence_of(const graph& domain) {
  incidence_size out;
  const spmat& A = domain.adjacency;
  if (A.rows == 0 || A.row_start.empty()) return out;
  std::vector<int32_t> at(static_cast<size_t>(domain.vertex_count), 0);
  for_each_entry(A, [&](int32_t u, int32_t v, const dymatelt&) {
    at[static_cast<size_t>(u)] += 1;
    at[static_cast<size_t>(v)] += 1;
    out.slots += 2;
  });
  for (const int32_t k : at) out.longest = std::max(out.longest, k);
  return out;
}

double ints(double n) { return n * sizeof(int32_t); }

}  // namespace

double composite_plan_bytes(const graph& domain, const graph& range) {
  const auto n = static_cast<double>(range.vertex_count);
  const auto nd = static_cast<double>(domain.vertex_count);
  const auto er = static_cast<double>(range.edge_count);
  const auto ed = static_cast<double>(domain.edge_count);
  const incidence_size inc = incidence_of(domain);
  // The shared block of std::make_shared holds the plan beside its counts.
  const double block = sizeof(composite_plan) + 2 * sizeof(void*);
  return block + ints(n + 1) + er * (sizeof(int32_t) + sizeof(compmatelt) + sizeof(list_duration)) +
         ed * (2 * sizeof(int32_t) + sizeof(compmatelt) + sizeof(list_duration)) + ints(nd + 1) +
         inc.slots * (2 * sizeof(int32_t) + sizeof(list_duration));
}

double composite_arrays_bytes(const graph& domain, const graph& range) {
  const auto ed = static_cast<double>(domain.edge_count);
  const double e = static_cast<double>(range.edge_count) + ed;
  return e * (3 * sizeof(int32_t) + 2 * sizeof(compmatelt) + sizeof(list_duration)) + ints(2 * ed);
}

double compute_aux_space_bytes(const graph& domain, const graph& range, bool makes_plan) {
  const auto n = static_cast<double>(range.vertex_count);
  const auto er = static_cast<double>(range.edge_count);
  const double lists =
      static_cast<double>(longest_list(domain)) + static_cast<double>(longest_list(range));
  // row_start; row_length, col_position, coverage, domain_row_end, image_of;
  // marks; row_entries; spare_memo; scratch_start and scratch_end.
  double bytes = sizeof(compute_aux_space) + ints(n + 1) + 5 * ints(n) +
                 (n + 1) * sizeof(vertex_mark) + ints(incidence_of(domain).longest) +
                 er * sizeof(duration_memo) + 2 * lists * sizeof(float);
  if (makes_plan)
    bytes += composite_plan_bytes(domain, range) + composite_arrays_bytes(domain, range);
  return bytes;
}

void alignment_composite_graph(const alignment& a, compute_aux_space& space) {
  composite_arrays_ready(space, *a.domain, *a.range);
  build_composite(a, space, [](int32_t, int32_t, int32_t) {});
}

void transfer_event_values_comp_l(const spmat& A, compmatelt* list, int32_t k, int32_t j) {
  const dymatelt& e = A.values[static_cast<size_t>(j)];
  compmatelt& x = list[k];
  x.lr = 0;
  x.left_len = e.len;
  x.left_start = e.start.data();
  x.left_end = e.end.data();
}

void transfer_event_values_comp_r(const spmat& A, compmatelt* list, int32_t k, int32_t j) {
  const dymatelt& e = A.values[static_cast<size_t>(j)];
  compmatelt& x = list[k];
  x.lr = 1;
  x.right_len = e.len;
  x.right_start = e.start.data();
  x.right_end = e.end.data();
}

}  // namespace kx
