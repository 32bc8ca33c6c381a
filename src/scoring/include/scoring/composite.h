// The composite graph of an alignment: the range's edges and the domain's
// edges carried over to range vertices, each vertex pair once, with up to two
// borrowed event lists; and the per-thread scratch in which it is rebuilt
// for every scoring without allocating.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/graph.h"
#include "scoring/alignment.h"

namespace kx {

/// One composite entry: the range edge's list (left) and the mapped domain
/// edge's list (right), borrowed from the networks.
struct compmatelt {
  int32_t lr = 0;  ///< 0: created by the range network, 1: by the domain
  int32_t left_len = 0;
  int32_t right_len = 0;
  int32_t count = 0;  ///< networks that have the edge: 1 or 2
  const float* left_start = nullptr;
  const float* left_end = nullptr;
  const float* right_start = nullptr;
  const float* right_end = nullptr;
};

/// What conserved_duration yields for one event list paired with an empty one.
struct list_duration {
  float overlap = 0.0f;
  float exclusive = 0.0f;
};

/// What every composite between one domain and one range has in common:
/// the range entries already placed in their composite rows, and the
/// domain entries with their endpoints and their lists' durations alone.
/// Read only once made; the scoring threads share one plan, so that their
/// scratch records hold only what each build writes.
struct composite_plan {
  const graph* domain = nullptr;
  const graph* range = nullptr;
  std::vector<int32_t> range_row_start;     ///< n + 1: range entries of composite row r
  std::vector<int32_t> range_col;           ///< range.edge_count, columns in row order
  std::vector<compmatelt> range_placed;     ///< range.edge_count, entries in row order
  std::vector<list_duration> range_alone;   ///< each placed range list against nothing
  std::vector<int32_t> domain_u;            ///< domain.edge_count: row of each domain entry
  std::vector<int32_t> domain_v;            ///< domain.edge_count: column of each domain entry
  std::vector<compmatelt> domain_entries;   ///< domain.edge_count, in domain order
  std::vector<list_duration> domain_alone;  ///< each domain list against nothing
  /// Per domain vertex i, the entries at i (at positions
  /// incidence_start[i] .. incidence_start[i + 1] - 1), in domain order:
  /// the other end, the entry's number and its list's durations alone, in
  /// three arrays so that each pass of the scorer reads only what it needs.
  std::vector<int32_t> incidence_start;        ///< domain.vertex_count + 1
  std::vector<int32_t> incidence_other;        ///< 2 * domain.edge_count
  std::vector<int32_t> incidence_entry;        ///< 2 * domain.edge_count
  std::vector<list_duration> incidence_alone;  ///< 2 * domain.edge_count
  int32_t max_incidence = 0;                   ///< the longest list of one vertex
  /// No domain pair is stored twice and none joins a vertex to itself, so
  /// that every composite row can be summed without building it.
  bool rows_direct = false;
};

/// What the scorer keeps per range column while it sums the rows: the last
/// row in which a domain entry of that column was seen, with its place in
/// the row's list; kx_mark_image for an image of a domain vertex not (or no
/// longer) marked, kx_mark_none for a vertex that is no image.
struct vertex_mark {
  int32_t row = -2;
  int32_t slot = 0;
};
constexpr int32_t kx_mark_image = -1;
constexpr int32_t kx_mark_none = -2;

/// Per-thread scratch in which an alignment's composite graph is rebuilt.
/// Tied to one domain and one range.
struct compute_aux_space {
  int32_t max_entries = 0;            ///< domain.edge_count + range.edge_count
  std::vector<int32_t> row_start;     ///< n + 1
  std::vector<int32_t> col_index;     ///< E
  std::vector<int32_t> lo_vertex;     ///< E
  std::vector<int32_t> hi_vertex;     ///< E
  std::vector<int32_t> row_length;    ///< n
  std::vector<int32_t> col_position;  ///< n
  std::vector<int32_t> coverage;      ///< n
  std::vector<compmatelt> entries;    ///< E
  std::vector<compmatelt> spA;        ///< E
  std::vector<float> scratch_start;   ///< L
  std::vector<float> scratch_end;     ///< L

  // The parts of every composite that do not depend on the alignment,
  // prepared once and shared read-only by every record made for the same
  // two networks (see composite_plan). `entries` and the range half of
  // lo_vertex / hi_vertex are filled at creation and never change.
  int32_t range_entry_count = 0;    ///< range.edge_count
  int32_t domain_entry_count = 0;   ///< domain.edge_count
  int32_t domain_vertex_count = 0;  ///< domain.vertex_count
  std::shared_ptr<const composite_plan> plan;
  // Per build: domain entries bucketed by composite row, and per composite
  // position the exclusive time of its list when only one network has it.
  std::vector<int32_t> domain_row_end;     ///< n
  std::vector<int32_t> domain_sorted;      ///< domain.edge_count: entry numbers by row
  std::vector<int32_t> domain_sorted_col;  ///< domain.edge_count: their columns
  std::vector<list_duration> entry_alone;  ///< E: the list of a composite entry against nothing
  // Scoring without the composite: per range vertex its mark, and the
  // domain entries of the row being summed (incidence positions).
  std::vector<int32_t> image_of;     ///< n: the domain vertex mapped onto each, or -1
  std::vector<vertex_mark> marks;    ///< n + 1 (the last one takes writes meant for none)
  std::vector<int32_t> row_entries;  ///< plan->max_incidence
  /// range.edge_count: stands in for the memo of a record or parent that
  /// has none, so that such scorings still reuse this thread's sweeps.
  std::vector<duration_memo> spare_memo;
  /// Whether the arrays over the E entries (col_index, lo_vertex, hi_vertex,
  /// entries, spA, entry_alone, domain_sorted, domain_sorted_col) are there:
  /// scoring never reads them, so a record that shares its plan gets them
  /// only when a composite is first built in it.
  bool composite_arrays = false;
};

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range);
/// The same, sharing the prepared plan of `share` when it was made for the
/// same two networks (one plan serves every scoring thread).
std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain, const graph& range,
                                                            const compute_aux_space* share);
void compute_aux_space_delete(std::unique_ptr<compute_aux_space> space);
/// The heap bytes a compute_aux_space_malloc for `domain` onto `range`
/// allocates: the record and its per-vertex arrays, and, for the record
/// that makes the plan (`makes_plan`; the others share it), the plan and
/// the arrays over the composite's entries as well. Reads the networks'
/// adjacency for the lengths of event lists and incidence lists; a graph
/// given by its counts alone has none.
double compute_aux_space_bytes(const graph& domain, const graph& range, bool makes_plan);
/// The heap bytes of the plan every record for `domain` onto `range`
/// shares, and of the arrays over a composite's entries that a record gets
/// when a composite is first built in it (composite_arrays_ready).
double composite_plan_bytes(const graph& domain, const graph& range);
double composite_arrays_bytes(const graph& domain, const graph& range);
/// Gives `s` the arrays over the composite's entries, when it does not have
/// them yet (allocation failure ends the run with "Allocation error.").
void composite_arrays_ready(compute_aux_space& s, const graph& domain, const graph& range);
/// Builds the composite graph of `a` in `space`. Allocates nothing once the
/// record has built a composite before (or made the shared plan). A
/// mapping value outside the range, or a merge of two entries of one
/// network, stops the process with an assertion failure in every build.
/// Time complexity: O(range vertices + domain edges + range edges).
void alignment_composite_graph(const alignment& a, compute_aux_space& space);
void transfer_event_values_comp_l(const spmat& A, compmatelt* list, int32_t k, int32_t j);
void transfer_event_values_comp_r(const spmat& A, compmatelt* list, int32_t k, int32_t j);

/// True when composite entry j of row r lies between two images of domain
/// vertices: the entries that scoring counts and the conserved-subgraph
/// writer may write.
inline bool between_images(const compute_aux_space& s, int32_t r, int32_t j) {
  const int32_t c = s.col_index[static_cast<size_t>(j)];
  return s.coverage[static_cast<size_t>(r)] > 1 && s.coverage[static_cast<size_t>(c)] > 1;
}

/// Calls f(row, position) for every entry of the composite left in `s`,
/// rows in increasing order and each row in row order.
template <class F>
void for_each_composite_entry(const compute_aux_space& s, int32_t rows, F&& f) {
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t first = s.row_start[static_cast<size_t>(r)];
    const int32_t last = first + s.row_length[static_cast<size_t>(r)];
    for (int32_t j = first; j < last; ++j) f(r, j);
  }
}

}  // namespace kx
