// The composite build itself, shared by the scorer and the composite's own
// entry point: a template so that the scorer can count every row as soon as
// it is final, while it is still in cache. Only scoring/ includes it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/errors.h"
#include "scoring/composite.h"

namespace kx {
namespace composite_detail {

/// Resets the per-vertex arrays, counts the images (coverage) and maps every
/// domain entry onto its range endpoints, counting each composite row's
/// domain entries in row_end.
inline void map_domain_entries(const alignment& a, compute_aux_space& s) {
  const int32_t n = a.range->vertex_count;
  const int32_t er = s.range_entry_count;
  const int32_t ed = s.domain_entry_count;
  const int32_t nd = s.domain_vertex_count;
  const int32_t* perm = a.perm->values.data();
  int32_t* coverage = s.coverage.data();
  int32_t* col_position = s.col_position.data();
  int32_t* row_end = s.domain_row_end.data();
  int32_t* lo_vertex = s.lo_vertex.data() + er;
  int32_t* hi_vertex = s.hi_vertex.data() + er;
  const int32_t* du = s.plan->domain_u.data();
  const int32_t* dv = s.plan->domain_v.data();
  for (int32_t v = 0; v < n; ++v) {
    coverage[v] = 1;
    col_position[v] = -1;
    row_end[v] = 0;
  }
  for (int32_t i = 0; i < nd; ++i) {
    const int32_t v = perm[i];
    KX_CHECK(0 <= v && v < n);
    coverage[v] += 1;
  }
  for (int32_t k = 0; k < ed; ++k) {
    const int32_t x = perm[du[k]];
    const int32_t y = perm[dv[k]];
    KX_CHECK(0 <= x && x < n && 0 <= y && y < n);
    const int32_t hi = std::max(x, y);
    lo_vertex[k] = std::min(x, y);
    hi_vertex[k] = hi;
    row_end[hi] += 1;
  }
}

/// A stable counting sort of the domain entries by composite row, in domain
/// order within a row. Afterwards row_end[r] is the end of row r's bucket.
inline void bucket_domain_entries(const alignment& a, compute_aux_space& s) {
  const int32_t n = a.range->vertex_count;
  const int32_t er = s.range_entry_count;
  const int32_t ed = s.domain_entry_count;
  int32_t* row_end = s.domain_row_end.data();
  const int32_t* lo_vertex = s.lo_vertex.data() + er;
  const int32_t* hi_vertex = s.hi_vertex.data() + er;
  int32_t sum = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t c = row_end[r];
    row_end[r] = sum;
    sum += c;
  }
  int32_t* sorted = s.domain_sorted.data();
  int32_t* sorted_col = s.domain_sorted_col.data();
  for (int32_t k = 0; k < ed; ++k) {
    const int32_t q = row_end[hi_vertex[k]]++;
    sorted[q] = k;
    sorted_col[q] = lo_vertex[k];
  }
}

/// Joins the domain entry `in` into the range entry `into` of the same pair.
inline void merge_entry(compmatelt& into, const compmatelt& in) {
  if (into.lr == 0) {
    KX_CHECK_AS(in.lr == 1, "spA[k].lr==1");
    into.right_len = in.right_len;
    into.right_start = in.right_start;
    into.right_end = in.right_end;
  } else {
    KX_CHECK_AS(in.lr == 0, "spA[k].lr==0");
    into.left_len = in.left_len;
    into.left_start = in.left_start;
    into.left_end = in.left_end;
  }
  into.count += in.count;
}

/// Finishes composite row r at position `out`: the row's range entries (in
/// increasing column order, as the plan placed them), then its domain
/// entries from bucket position q, each merged into the range entry of its
/// pair when there is one. Returns the end of the row; q moves past the
/// row's bucket.
inline int32_t merge_row(int32_t r, int32_t out, int32_t& q, compute_aux_space& s) {
  const composite_plan& plan = *s.plan;
  const int32_t* range_row_start = plan.range_row_start.data();
  const int32_t* range_col = plan.range_col.data();
  int32_t* col_position = s.col_position.data();
  compmatelt* spA = s.spA.data();
  int32_t* col_index = s.col_index.data();
  list_duration* entry_alone = s.entry_alone.data();
  const int32_t begin = out;
  for (int32_t p = range_row_start[r]; p < range_row_start[r + 1]; ++p) {
    const int32_t c = range_col[p];
    spA[out] = plan.range_placed[static_cast<size_t>(p)];
    col_index[out] = c;
    entry_alone[out] = plan.range_alone[static_cast<size_t>(p)];
    col_position[c] = out;
    ++out;
  }
  const int32_t row_end = s.domain_row_end[static_cast<size_t>(r)];
  for (; q < row_end; ++q) {
    const int32_t k = s.domain_sorted[static_cast<size_t>(q)];
    const int32_t c = s.domain_sorted_col[static_cast<size_t>(q)];
    const int32_t p = col_position[c];
    const compmatelt& in = plan.domain_entries[static_cast<size_t>(k)];
    if (p < begin) {
      spA[out] = in;
      col_index[out] = c;
      entry_alone[out] = plan.domain_alone[static_cast<size_t>(k)];
      col_position[c] = out;
      ++out;
    } else {
      merge_entry(spA[p], in);
    }
  }
  s.row_start[static_cast<size_t>(r)] = begin;
  s.row_length[static_cast<size_t>(r)] = out - begin;
  return out;
}

}  // namespace composite_detail

/// Builds the composite of `a` in `s`: the range half comes ready placed
/// from compute_aux_space_malloc, the domain entries are bucketed by row
/// (stable, in domain order) and merged row by row exactly as a stable
/// placement of all entries followed by an in-place merge would leave them.
/// row_done(r, begin, end) is called as soon as row r is final; the rows
/// come in increasing order, so a caller that sums over them visits the
/// entries in the row-major order of the finished composite.
template <class RowDone>
void build_composite(const alignment& a, compute_aux_space& s, RowDone&& row_done) {
  const int32_t n = a.range->vertex_count;
  KX_CHECK(a.domain->vertex_count == s.domain_vertex_count &&
           a.domain->edge_count == s.domain_entry_count &&
           a.range->edge_count == s.range_entry_count &&
           static_cast<int32_t>(s.coverage.size()) == n && a.perm->degree == n);
  KX_CHECK(s.plan->domain == a.domain && s.plan->range == a.range);
  composite_detail::map_domain_entries(a, s);
  composite_detail::bucket_domain_entries(a, s);
  int32_t out = 0;
  int32_t q = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t begin = out;
    out = composite_detail::merge_row(r, out, q, s);
    row_done(r, begin, out);
  }
  s.row_start[static_cast<size_t>(n)] = out;
}

}  // namespace kx
