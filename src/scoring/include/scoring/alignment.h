// The alignment record: one candidate mapping of every domain vertex onto a
// distinct range vertex, with its scores, and its small operations.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/crossover.h"
#include "model/graph.h"
#include "model/permutation.h"

namespace kx {

struct carrier;

/// What a scoring found for one range entry (in the composite plan's row
/// order) that met a domain entry: the domain entry (-1 when none is known)
/// and the overlap and exclusive time of the two event lists. The sweep over
/// two lists depends on nothing else, so an entry stays true for every
/// later alignment of the same two networks, however old it is. Keyed by the
/// range entry because scoring visits those in increasing order, so that
/// the memos of a record and its parents are read and written as streams.
struct duration_memo {
  int32_t domain_entry = -1;
  float overlap = 0.0f;
  float exclusive = 0.0f;
};

/// Ranges with at most this many edges give every alignment a memo of its
/// conserved entries (12 bytes per range edge); larger ones get none.
constexpr int32_t kx_memo_max_entries = 32768;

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
  /// The alignments this one was bred from, set by the crossover and
  /// cleared once it is scored: the scoring looks up the conserved entries
  /// in their memos before it sweeps. Both must stay alive and unchanged
  /// until then. Null for alignments read, shuffled or made by hand.
  std::array<const alignment*, 2> parents{};
  /// One slot per range edge (empty for large ranges or records made by
  /// hand): what the last scorings of this record found for that entry.
  std::vector<duration_memo> memo;
};

/// A new alignment mapping domain vertex i to range vertex i, or null (after
/// a message on standard output) when the domain has more vertices.
std::unique_ptr<alignment> alignment_calloc(const graph& domain, const graph& range);
/// The heap bytes alignment_calloc(domain, range) allocates: the record,
/// its permutation and, for a range of at most kx_memo_max_entries edges,
/// its memo.
double alignment_bytes(const graph& domain, const graph& range);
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
