// The conserved common subgraph of an alignment, in the simple interaction
// format: one line per edge that both networks have under the alignment.
#pragma once

#include "scoring/alignment.h"
#include "scoring/composite.h"

namespace kx {

/// Builds the composite of `a` in `space` and calls f(u, v) for every edge
/// that both networks have under the alignment, u and v being range
/// vertices (images of domain vertices), in the order the conserved
/// subgraph file lists them.
template <class F>
void for_each_conserved_edge(const alignment& a, compute_aux_space& space, F&& f) {
  alignment_composite_graph(a, space);
  for_each_composite_entry(space, a.range->vertex_count, [&](int32_t r, int32_t j) {
    if (space.spA[static_cast<size_t>(j)].count > 1 && between_images(space, r, j)) {
      f(r, space.col_index[static_cast<size_t>(j)]);
    }
  });
}

/// Writes every conserved edge as "%s=%s i %s=%s\n". Returns the result of
/// closing the file (EOF as well when a write failed).
int alignment_common_subgraph_write(const alignment& a, const char* path, compute_aux_space& space);

}  // namespace kx
