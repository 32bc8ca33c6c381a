// The sparse adjacency of a network: one entry per distinct vertex pair in
// compressed rows, each with the sorted, merged list of the pair's contact
// intervals; the operations on event lists, and the one walk over the
// entries that every reader of an adjacency uses.
#pragma once

#include <cstdint>

#include "model/graph.h"

namespace kx {

/// Builds the adjacency of n vertices from m edges (u < v < n): one entry per
/// distinct pair, rows in first-occurrence order, every list sorted with
/// overlapping and touching intervals merged. The entry arrays hold exactly
/// nnz entries, and each event list exactly its events (capacity = len).
/// Time complexity: O(n + m log k), k the largest number of contacts of a pair.
spmat edge_set_to_spmat(const edge* edges, int32_t n, int32_t m);
/// Copies (offset 0) or merges (offset > 0) the list of values[src] into
/// values[dst]. The scratch arrays may be null.
void transfer_event_values(dymatelt* values, int32_t dst, int32_t offset, int32_t src,
                           float* scratch_start, float* scratch_end);
/// Merges two start-sorted lists; a's event goes first only when its start is
/// strictly smaller.
void mergesorted2(const float* a_start, const float* a_end, int32_t a_len, const float* b_start,
                  const float* b_end, int32_t b_len, float* out_start, float* out_end);
/// Copies the events of entry j of A into list[i].
void transfer_event_values_sp(const spmat& A, dymatelt* list, int32_t i, int32_t j);
/// Stable insertion sort of n events by start.
void insertion_sort2(float* start, float* end, int32_t n);
/// Merges overlapping and touching intervals of a start-sorted list in place;
/// returns the new length.
int32_t merge_overlapping(int32_t n, float* start, float* end);

/// Calls f(row, column, event list) for every stored entry of A, rows in
/// increasing order and each row in storage order.
template <class F>
void for_each_entry(const spmat& A, F&& f) {
  for (int32_t r = 0; r < A.rows; ++r) {
    const int32_t first = A.row_start[static_cast<size_t>(r)];
    const int32_t last = first + A.row_length[static_cast<size_t>(r)];
    for (int32_t p = first; p < last; ++p) {
      f(r, A.col_index[static_cast<size_t>(p)], A.values[static_cast<size_t>(p)]);
    }
  }
}

}  // namespace kx
