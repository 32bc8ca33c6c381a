// A slow, deliberately literal reference beside the fast scorer: a builder
// for small networks given pair by pair, and a composite build and scorer
// transcribed step by step, which the fast ones must match bit for bit. The
// tests and benchmarks use it; the program does not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/adjacency.h"
#include "model/graph.h"
#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

namespace kx {

/// One vertex pair of a hand-made network and its event list (already
/// sorted by start, disjoint and not touching).
struct pair_events {
  // The order of u and v carries no meaning. Both must lie in [0, n), since make_graph uses them
  // as vertex numbers.
  int32_t u = 0;
  int32_t v = 0;
  std::vector<std::pair<float, float>> events;
};

/// A finished network with the given vertex names (numbered in order) and
/// pairs. Each pair goes into the row of its smaller vertex; a row keeps its
/// pairs in the order given.
inline std::unique_ptr<graph> make_graph(const std::vector<std::string>& names,
                                         const std::vector<pair_events>& pairs) {
  auto g = std::make_unique<graph>();
  const auto n = static_cast<int32_t>(names.size());
  g->vertex_count = n;
  for (int32_t i = 0; i < n; ++i) {
    auto v = std::make_unique<vertex>();
    v->name = names[static_cast<size_t>(i)];
    v->number = i;
    // The name list holds bare pointers to the vertices that vertices_by_number owns.
    g->vertices_by_name.push_back(v.get());
    g->vertices_by_number.push_back(std::move(v));
  }
  graph_sort_vertices(*g);
  spmat& A = g->adjacency;
  A.rows = n;
  A.cols = n;
  A.row_start.assign(static_cast<size_t>(n) + 1, 0);
  A.row_length.assign(static_cast<size_t>(n), 0);
  // Lengths are counted before anything is placed, because their running sum gives each row its
  // slots. With n = 3 and pairs (2,0), (0,1), (1,2) the lengths are 2, 1, 0, row_start is 0, 2, 3,
  // 3 and the columns come out as 2, 1, 2, so columns need not ascend within a row.
  for (const pair_events& p : pairs) A.row_length[static_cast<size_t>(std::min(p.u, p.v))] += 1;
  for (int32_t r = 0; r < n; ++r) {
    A.row_start[static_cast<size_t>(r) + 1] =
        A.row_start[static_cast<size_t>(r)] + A.row_length[static_cast<size_t>(r)];
  }
  A.nnz = static_cast<int32_t>(pairs.size());
  A.col_index.assign(pairs.size(), 0);
  A.values.resize(pairs.size());
  // The next free slot of each row, starting at the row's first one.
  std::vector<int32_t> fill(A.row_start.begin(), A.row_start.end() - (n > 0 ? 1 : 0));
  for (const pair_events& p : pairs) {
    const int32_t u = std::min(p.u, p.v);
    const auto at = static_cast<size_t>(fill[static_cast<size_t>(u)]++);
    A.col_index[at] = std::max(p.u, p.v);
    dymatelt& d = A.values[at];
    d.len = static_cast<int32_t>(p.events.size());
    d.filled = 1;
    // Slots past len stay 0, so readers must go by len and not by the size of the arrays.
    d.capacity = std::max(4, d.len);
    d.start.assign(static_cast<size_t>(d.capacity), 0.0f);
    d.end.assign(static_cast<size_t>(d.capacity), 0.0f);
    for (size_t k = 0; k < p.events.size(); ++k) {
      d.start[k] = p.events[k].first;
      d.end[k] = p.events[k].second;
    }
  }
  g->edge_count = A.nnz;
  return g;
}

/// The two-list sweep transcribed step by step (start, merge by start with
/// list 2 only when strictly earlier, the three cases, the finish), kept
/// apart from the library's so that the literal scorer checks it too.
inline void literal_conserved_duration(int32_t len1, const float* starts1, const float* ends1,
                                       int32_t len2, const float* starts2, const float* ends2,
                                       float* overlap, float* exclusive) {
  // Without this return, two empty lists would fall through to the last branch below and read
  // starts2[0].
  if (len1 == 0 && len2 == 0) {
    *overlap = 0.0f;
    *exclusive = 0.0f;
    return;
  }
  int32_t i = 0;
  int32_t j = 0;
  float b = 0.0f;
  float a = 0.0f;
  if (len1 > 0 && len2 > 0) {
    if (starts2[0] < starts1[0]) {
      b = starts2[0], a = ends2[0], j = 1;
    } else {
      b = starts1[0], a = ends1[0], i = 1;
    }
  } else if (len1 > 0) {
    b = starts1[0], a = ends1[0], i = 1;
  } else {
    b = starts2[0], a = ends2[0], j = 1;
  }
  // X gathers time covered by one list, O time covered by both; the stretch from b to a is open,
  // not yet counted in either. For [0,10) against [2,5) and [8,12), the second event adds 2 to X
  // and 3 to O, the third adds 3 and 2, and the finish adds the open 10 to 12: overlap 5,
  // exclusive 7.
  float X = 0.0f;
  float O = 0.0f;
  for (;;) {
    float s = 0.0f;
    float e = 0.0f;
    if (i < len1 && j < len2) {
      // On equal starts list 1 goes first. Taking starts in ascending order keeps s from falling
      // below b, provided each list is sorted and disjoint, so no negative time is added.
      if (starts2[j] < starts1[i]) {
        s = starts2[j], e = ends2[j], ++j;
      } else {
        s = starts1[i], e = ends1[i], ++i;
      }
    } else if (i < len1) {
      s = starts1[i], e = ends1[i], ++i;
    } else if (j < len2) {
      s = starts2[j], e = ends2[j], ++j;
    } else {
      break;
    }
    // The new event starts at or after the end of the open stretch, so that stretch was covered
    // once, and the gap up to s counts for neither sum.
    if (s >= a) {
      X += a - b;
      b = s;
      a = e;
    } else {
      X += s - b;
      // An event ending inside the open stretch leaves the part from e to a open. Otherwise its
      // own tail from a to e becomes the open stretch, which is empty when both end together.
      if (e < a) {
        O += e - s;
        b = e;
      } else {
        O += a - s;
        b = a;
        a = e;
      }
    }
  }
  *overlap = O;
  // No event follows the last open stretch, so it is exclusive. It is added last because the order
  // of float additions decides the rounding.
  const float pending = a - b;
  *exclusive = pending + X;
}

/// The composite arrays of a literal build.
struct literal_composite {
  std::vector<int32_t> row_start, col_index, lo_vertex, hi_vertex, row_length, col_position,
      coverage;
  // The entries borrow their start and end pointers from the event vectors of the two graphs,
  // which must outlive this struct and stay unchanged.
  std::vector<compmatelt> entries, spA;
  // Set when two merged entries carry the same lr, as when a network lists a pair twice; the merge
  // goes on regardless.
  bool merge_check_failed = false;
};

/// The composite build step by step as described: clear, range entries,
/// coverage, domain entries, counting sort, stable placement of every
/// entry, then the in-place merge and compaction.
inline void literal_build(const alignment& a, literal_composite& s) {
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  const int32_t n = range.vertex_count;
  const int32_t E = domain.edge_count + range.edge_count;
  const auto N = static_cast<size_t>(n);
  s.row_start.resize(N + 1);
  s.col_index.resize(static_cast<size_t>(E));
  s.lo_vertex.resize(static_cast<size_t>(E));
  s.hi_vertex.resize(static_cast<size_t>(E));
  s.row_length.resize(N);
  s.col_position.resize(N);
  s.coverage.resize(N);
  s.entries.resize(static_cast<size_t>(E));
  s.spA.resize(static_cast<size_t>(E));
  s.merge_check_failed = false;
  const std::vector<int32_t>& perm = a.perm->values;
  // 1
  for (int32_t k = 0; k < E; ++k) {
    // Each entry later gets the length of one side only. The zero makes the other side an empty
    // list, even when the struct is reused and resize keeps old contents.
    s.entries[static_cast<size_t>(k)].left_len = 0;
    s.entries[static_cast<size_t>(k)].right_len = 0;
    s.spA[static_cast<size_t>(k)].left_len = 0;
    s.spA[static_cast<size_t>(k)].right_len = 0;
  }
  // 2
  for (int32_t v = 0; v < n; ++v) s.coverage[static_cast<size_t>(v)] = 1;
  // 3
  int32_t k = 0;
  for (int32_t i = 0; i < range.adjacency.rows; ++i) {
    const int32_t first = range.adjacency.row_start[static_cast<size_t>(i)];
    for (int32_t p = first; p < first + range.adjacency.row_length[static_cast<size_t>(i)]; ++p) {
      const int32_t c = range.adjacency.col_index[static_cast<size_t>(p)];
      const dymatelt& e = range.adjacency.values[static_cast<size_t>(p)];
      s.lo_vertex[static_cast<size_t>(k)] = std::min(i, c);
      s.hi_vertex[static_cast<size_t>(k)] = std::max(i, c);
      compmatelt& x = s.entries[static_cast<size_t>(k)];
      x.lr = 0;
      x.count = 1;
      x.left_len = e.len;
      x.left_start = e.start.data();
      x.left_end = e.end.data();
      ++k;
    }
  }
  // 4
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    // A range vertex stays at 1 until a domain vertex maps to it, so a value above 1 means that
    // both networks have it.
    s.coverage[static_cast<size_t>(perm[static_cast<size_t>(i)])] += 1;
  }
  // 5
  for (int32_t i = 0; i < domain.adjacency.rows; ++i) {
    const int32_t first = domain.adjacency.row_start[static_cast<size_t>(i)];
    for (int32_t p = first; p < first + domain.adjacency.row_length[static_cast<size_t>(i)]; ++p) {
      const int32_t c = domain.adjacency.col_index[static_cast<size_t>(p)];
      const dymatelt& e = domain.adjacency.values[static_cast<size_t>(p)];
      // The mapping can reverse the order of the two ends, so they are sorted again: with 0 going
      // to 5 and 1 to 2, the pair (0,1) becomes lo 2, hi 5 and meets the range pair (2,5).
      const int32_t x = perm[static_cast<size_t>(i)];
      const int32_t y = perm[static_cast<size_t>(c)];
      s.lo_vertex[static_cast<size_t>(k)] = std::min(x, y);
      s.hi_vertex[static_cast<size_t>(k)] = std::max(x, y);
      compmatelt& z = s.entries[static_cast<size_t>(k)];
      z.lr = 1;
      z.count = 1;
      z.right_len = e.len;
      z.right_start = e.start.data();
      z.right_end = e.end.data();
      ++k;
    }
  }
  // 6
  for (int32_t r = 0; r < n; ++r) s.row_length[static_cast<size_t>(r)] = 0;
  for (int32_t j = 0; j < E; ++j)
    s.row_length[static_cast<size_t>(s.hi_vertex[static_cast<size_t>(j)])] += 1;
  s.row_start[0] = 0;
  for (int32_t r = 0; r < n; ++r) {
    s.row_start[static_cast<size_t>(r) + 1] =
        s.row_start[static_cast<size_t>(r)] + s.row_length[static_cast<size_t>(r)];
  }
  // Zeroed again to serve as the fill counter of the next step, which brings it back to the full
  // counts.
  for (int32_t r = 0; r < n; ++r) s.row_length[static_cast<size_t>(r)] = 0;
  // 7
  for (int32_t j = 0; j < E; ++j) {
    // Range entries were written first, so the stable placement keeps them ahead of domain entries
    // within a row. That fixes the column order and which entry of a pair absorbs the other.
    const auto r = static_cast<size_t>(s.hi_vertex[static_cast<size_t>(j)]);
    const auto pos = static_cast<size_t>(s.row_start[r] + s.row_length[r]);
    s.row_length[r] += 1;
    s.col_index[pos] = s.lo_vertex[static_cast<size_t>(j)];
    s.spA[pos] = s.entries[static_cast<size_t>(j)];
  }
  // 8
  for (int32_t v = 0; v < n; ++v) s.col_position[static_cast<size_t>(v)] = -1;
  // This never runs ahead of j, so compaction overwrites no entry that is still to be read.
  int32_t out = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t begin = out;
    const int32_t first = s.row_start[static_cast<size_t>(r)];
    const int32_t last = first + s.row_length[static_cast<size_t>(r)];
    for (int32_t j = first; j < last; ++j) {
      const int32_t c = s.col_index[static_cast<size_t>(j)];
      const int32_t p = s.col_position[static_cast<size_t>(c)];
      // Positions are not reset between rows: one below begin is left from an earlier row, or is
      // -1, and the column is new to this row. With begin = 4, a stored 3 is stale and a stored 4
      // is a match.
      if (p < begin) {
        s.spA[static_cast<size_t>(out)] = s.spA[static_cast<size_t>(j)];
        s.col_index[static_cast<size_t>(out)] = c;
        s.col_position[static_cast<size_t>(c)] = out;
        ++out;
      } else {
        compmatelt& into = s.spA[static_cast<size_t>(p)];
        const compmatelt& from = s.spA[static_cast<size_t>(j)];
        if (into.lr == 0) {
          if (from.lr != 1) s.merge_check_failed = true;
          into.right_len = from.right_len;
          into.right_start = from.right_start;
          into.right_end = from.right_end;
        } else {
          if (from.lr != 0) s.merge_check_failed = true;
          into.left_len = from.left_len;
          into.left_start = from.left_start;
          into.left_end = from.left_end;
        }
        // A range edge and a domain edge that coincide give 2, which the scorer counts as
        // conserved.
        into.count += from.count;
        s.row_length[static_cast<size_t>(r)] -= 1;
      }
    }
    // Stored only after the row has been read; the next row's start still has its value from
    // before compaction.
    s.row_start[static_cast<size_t>(r)] = begin;
  }
  s.row_start[N] = out;
}

/// The scoring steps as described, over a literal build, written into a
/// copy of the alignment's result fields.
struct literal_scores {
  int32_t conserved_edges = 0, induced_edges = 0, composite_edges = 0;
  float conserved_time = 0.0f, nonconserved_time = 0.0f, edge_score = 0.0f, node_score = 0.0f,
        score = 0.0f;
};

inline literal_scores literal_score(const alignment& a, const carrier& c, literal_composite& s) {
  literal_build(a, s);
  int32_t conserved = 0;
  int32_t composite = 0;
  float t_cons = 0.0f;
  float t_non = 0.0f;
  const int32_t n = a.range->vertex_count;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t first = s.row_start[static_cast<size_t>(r)];
    for (int32_t j = first; j < first + s.row_length[static_cast<size_t>(r)]; ++j) {
      const int32_t col = s.col_index[static_cast<size_t>(j)];
      const compmatelt& e = s.spA[static_cast<size_t>(j)];
      // This drops range edges with an end that no domain vertex maps to.
      if (std::min(s.coverage[static_cast<size_t>(r)], s.coverage[static_cast<size_t>(col)]) > 1 &&
          e.count > 0) {
        float overlap = 0.0f;
        float exclusive = 0.0f;
        literal_conserved_duration(e.left_len, e.left_start, e.left_end, e.right_len, e.right_start,
                                   e.right_end, &overlap, &exclusive);
        composite += 1;
        t_cons += overlap;
        t_non += exclusive;
        if (e.count != 1) conserved += 1;
      }
    }
  }
  literal_scores out;
  out.composite_edges = composite;
  out.conserved_time = t_cons;
  out.conserved_edges = conserved;
  out.nonconserved_time = t_non;
  // With a one-to-one mapping this counts the range edges between covered vertices, since
  // composite counts a conserved edge once. For 3 domain edges, 4 such range edges and 2
  // conserved, composite is 5 and the result is 2 + 5 - 3 = 4.
  out.induced_edges = conserved + composite - a.domain->edge_count;
  switch (c.measure) {
    case 0:
      out.edge_score = static_cast<float>(conserved) / static_cast<float>(a.domain->edge_count);
      break;
    case 1:
      out.edge_score = static_cast<float>(conserved) / static_cast<float>(out.induced_edges);
      break;
    case 2: out.edge_score = static_cast<float>(conserved) / static_cast<float>(composite); break;
    default: out.edge_score = t_cons / (t_non + t_cons); break;
  }
  if (c.node_data != 0) {
    float sum = 0.0f;
    for (int32_t i = 0; i < a.domain->vertex_count; ++i) {
      // The scores lie row by row, one row of n per domain vertex: with n = 5, vertex 2 mapped to
      // 3 reads element 13. Widening before the product keeps it from overflowing 32 bits.
      sum += c.node_scores[static_cast<size_t>(i) * static_cast<size_t>(n) +
                           static_cast<size_t>(a.perm->values[static_cast<size_t>(i)])];
    }
    out.node_score = sum / static_cast<float>(a.domain->vertex_count);
    // The mix would give NaN here if the node score were infinite or NaN, even at weight 0.
    if (c.alpha == 1.0f) {
      out.score = out.edge_score;  // weight 0 on the node score: not mixed in
    } else {
      const float weighted_edge = out.edge_score * c.alpha;
      const float weighted_node = (1.0f - c.alpha) * out.node_score;
      out.score = weighted_edge + weighted_node;
    }
  } else {
    out.score = out.edge_score;
    out.node_score = 0.0f;
  }
  return out;
}

}  // namespace kx
