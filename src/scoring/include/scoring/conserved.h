// The conserved contacts of an alignment with their times, and its pairs
// with their shares of the conserved time, as CSV files for other tools.
#pragma once

#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

namespace kx {

/// One moment range during which an aligned edge is active in both
/// networks: the -G vertices u, v (the order of the conserved subgraph
/// file), their -H partners, and the stored times of the overlap.
struct conserved_contact {
  int32_t domain_u = 0;  ///< domain vertex numbers of the edge's ends
  int32_t domain_v = 0;
  float start = 0.0f;
  float end = 0.0f;
};

/// Calls f(contact) for every conserved contact of `a`: for every composite
/// edge that both networks have between images of domain vertices (the
/// edges of the conserved subgraph), every stretch of positive length
/// during which an interval of each network's list is active, in time
/// order. Touching intervals share no time. Builds the composite in
/// `space`. Time complexity: O(composite build + intervals of the edges).
template <class F>
void for_each_conserved_contact(const alignment& a, compute_aux_space& space,
                                const std::vector<int32_t>& domain_of, F&& f);

/// The domain vertex of every range vertex (-1 for those that are no
/// image).
std::vector<int32_t> alignment_domain_of(const alignment& a);

/// Writes the file "u,v,u_image,v_image,overlap_start,overlap_end,duration"
/// with one row per conserved contact: u and v name -G vertices and
/// u_image, v_image their -H partners (whichever network is the domain),
/// times as the -G file gives them (`origin` added back to the stored
/// times), the duration end - start. Written whole or not at all; a
/// failure ends the run with "conserved_write: Couldn't ... file: <path>".
void alignment_conserved_write(const alignment& a, compute_aux_space& space, double origin,
                               const char* path);

/// Writes the file "u,u_image,node_similarity,conserved_edges,
/// conserved_time,conserved_share" with one row per domain vertex in
/// number order: the -G vertex of the pair and its -H partner, the node
/// similarity the scoring uses for the pair (empty without node data), the
/// number of conserved edges at the pair, their conserved time, and that
/// time's share of the alignment's conserved time, each conserved contact
/// counted half for each of its two pairs (so the column sums to 1; 0 when
/// nothing is conserved). Written whole or not at all.
void alignment_pairs_write(const alignment& a, const carrier& c, compute_aux_space& space,
                           const char* path);

// ---------------------------------------------------------------------------

template <class F>
void for_each_conserved_contact(const alignment& a, compute_aux_space& space,
                                const std::vector<int32_t>& domain_of, F&& f) {
  alignment_composite_graph(a, space);
  for_each_composite_entry(space, a.range->vertex_count, [&](int32_t r, int32_t j) {
    const compmatelt& e = space.spA[static_cast<size_t>(j)];
    if (e.count <= 1 || !between_images(space, r, j)) return;
    const int32_t c = space.col_index[static_cast<size_t>(j)];
    conserved_contact out;
    out.domain_u = domain_of[static_cast<size_t>(r)];
    out.domain_v = domain_of[static_cast<size_t>(c)];
    int32_t i = 0;
    int32_t k = 0;
    while (i < e.left_len && k < e.right_len) {
      const float s = std::max(e.left_start[i], e.right_start[k]);
      const float t = std::min(e.left_end[i], e.right_end[k]);
      if (t > s) {
        out.start = s;
        out.end = t;
        f(static_cast<const conserved_contact&>(out));
      }
      if (e.left_end[i] < e.right_end[k]) {
        ++i;
      } else {
        ++k;
      }
    }
  });
}

}  // namespace kx
