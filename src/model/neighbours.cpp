// Per-vertex neighbour lists of a network.
#include "model/neighbours.h"

#include <algorithm>

#include "base/errors.h"

namespace kx {

// Builds a compressed neighbour list in two passes over the stored entries: the first counts, the
// second places each entry under both its row and its column vertex. Row and column numbers must
// be below the vertex count, since they index `start` unchecked.
void neighbour_index_build(const graph& g, neighbour_index& out) {
  kx_try_alloc("Error allocating neighbour index. Not enough memory?", [&] {
    const spmat& A = g.adjacency;
    const int32_t n = g.vertex_count;
    out.vertex_count = n;
    out.start.assign(static_cast<size_t>(n) + 1, 0);
    for (int32_t r = 0; r < A.rows; ++r) {
      const int32_t first = A.row_start[static_cast<size_t>(r)];
      const int32_t last = first + A.row_length[static_cast<size_t>(r)];
      for (int32_t p = first; p < last; ++p) {
        // Counts go one slot up so that the running sum turns them into offsets: entries (0,1) and
        // (0,2) give 0,2,1,1, then 0,2,3,4.
        out.start[static_cast<size_t>(r) + 1] += 1;
        out.start[static_cast<size_t>(A.col_index[static_cast<size_t>(p)]) + 1] += 1;
      }
    }
    for (int32_t v = 0; v < n; ++v) {
      out.start[static_cast<size_t>(v) + 1] += out.start[static_cast<size_t>(v)];
    }
    out.items.assign(static_cast<size_t>(out.start[static_cast<size_t>(n)]), neighbour{});
    // A separate write cursor per vertex, as `start` must keep the list bounds for the sort.
    std::vector<int64_t> fill(out.start.begin(), out.start.end() - 1);
    for (int32_t r = 0; r < A.rows; ++r) {
      const int32_t first = A.row_start[static_cast<size_t>(r)];
      const int32_t last = first + A.row_length[static_cast<size_t>(r)];
      for (int32_t p = first; p < last; ++p) {
        const int32_t c = A.col_index[static_cast<size_t>(p)];
        // Both records carry the same entry position p; a diagonal entry puts two in one list.
        out.items[static_cast<size_t>(fill[static_cast<size_t>(r)]++)] = neighbour{c, p};
        out.items[static_cast<size_t>(fill[static_cast<size_t>(c)]++)] = neighbour{r, p};
      }
    }
    for (int32_t v = 0; v < n; ++v) {
      // Records with equal vertices end up in no fixed order.
      std::sort(out.items.begin() + out.start[static_cast<size_t>(v)],
                out.items.begin() + out.start[static_cast<size_t>(v) + 1],
                [](const neighbour& a, const neighbour& b) { return a.vertex < b.vertex; });
    }
  });
}

}  // namespace kx
