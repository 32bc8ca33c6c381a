// The alignment record: one candidate mapping of every domain vertex onto a
// distinct range vertex, with its scores, and its small operations.
#pragma once

#include <cstdint>
#include <memory>

#include "model/crossover.h"
#include "model/graph.h"
#include "model/permutation.h"

namespace kx {

struct carrier;

/// One candidate mapping of every domain vertex onto a distinct range vertex:
/// perm->values[i] (i < domain->vertex_count) is the image of domain vertex i;
/// the tail holds the unmapped range vertices.
struct alignment {
  const graph* domain = nullptr;
  const graph* range = nullptr;
  std::unique_ptr<permutation> perm;
  int32_t conserved_edges = -1;
  int32_t induced_edges = -1;
  int32_t composite_edges = 0;
  float conserved_time = 0.0f;
  float nonconserved_time = 0.0f;
  float score = -1.0f;
  float edge_score = 0.0f;
  float node_score = 0.0f;
  int32_t computed = 0;
  int32_t swapped = 0;
};

/// A new alignment mapping domain vertex i to range vertex i, or null (after
/// a message on standard output) when the domain has more vertices.
std::unique_ptr<alignment> alignment_calloc(const graph& domain, const graph& range);
void alignment_delete(std::unique_ptr<alignment> a);
/// Shuffles the whole permutation in place.
void alignment_randomize(alignment& a);
void alignment_randomize(alignment& a, draw_source draws);
/// Breeds child's mapping from the two parents with the cycle crossover.
void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space);
void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space, draw_source draws);
/// +1 when b scores higher, -1 when lower, 0 when equal or either is NaN.
int alignment_compare(const alignment& a, const alignment& b, const carrier* c);
/// Prints the alignment file lines to standard output.
void alignment_print(const alignment& a);

}  // namespace kx
