// Per-vertex neighbour lists of a network: every stored pair seen from both
// of its vertices, neighbours in increasing vertex number, each with the
// adjacency entry that holds the pair's contact intervals.
#pragma once

#include <cstdint>
#include <vector>

#include "model/graph.h"

namespace kx {

/// One neighbour of a vertex: its number and the adjacency entry of the pair.
struct neighbour {
  int32_t vertex = 0;
  int32_t entry = 0;  ///< index into graph.adjacency.values
};

/// Neighbours of vertex v are items[start[v] .. start[v + 1] - 1], sorted by
/// vertex number (no vertex twice: the adjacency stores each pair once).
struct neighbour_index {
  int32_t vertex_count = 0;
  std::vector<int64_t> start;    ///< vertex_count + 1
  std::vector<neighbour> items;  ///< 2 * pairs
};

/// Builds the index of `g`. Time complexity: O(V + E log d), d the largest degree.
/// Allocation failure ends the run with a one-line message.
void neighbour_index_build(const graph& g, neighbour_index& out);

/// Position in x.items of the neighbour w of v, or -1: a binary search over
/// any index whose items[start[v] .. start[v + 1] - 1] are the neighbours of
/// v sorted by their `vertex`.
template <class Index>
int64_t sorted_neighbour_find(const Index& x, int32_t v, int32_t w) {
  int64_t lo = x.start[static_cast<size_t>(v)];
  int64_t hi = x.start[static_cast<size_t>(v) + 1];
  const auto* items = x.items.data();
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int32_t m = items[mid].vertex;
    if (m < w) {
      lo = mid + 1;
    } else if (m > w) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return -1;
}

/// Number of neighbours of v in such an index.
template <class Index>
int32_t sorted_neighbour_degree(const Index& x, int32_t v) {
  return static_cast<int32_t>(x.start[static_cast<size_t>(v) + 1] -
                              x.start[static_cast<size_t>(v)]);
}

/// Number of neighbours of v.
inline int32_t neighbour_degree(const neighbour_index& x, int32_t v) {
  return sorted_neighbour_degree(x, v);
}

}  // namespace kx
