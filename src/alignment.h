// Alignments, alignment files, the composite graph, conserved duration,
// scoring and the conserved-subgraph output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph.h"
#include "permutation.h"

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
struct tensor_aux_space;
/// Breeds child's mapping from the two parents with the cycle crossover.
void alignment_tensor(alignment& child, const alignment& first, const alignment& second,
                      tensor_aux_space& space);
/// +1 when b scores higher, -1 when lower, 0 when equal or either is NaN.
int alignment_compare(const alignment& a, const alignment& b, const carrier* c);
/// Prints the alignment file lines to standard output.
void alignment_print(const alignment& a);

// --- alignment files -------------------------------------------------------

/// Writes "%s %s\n" per domain vertex (the -G name first) to `path`, or to
/// standard output when path is null.
void alignment_write(const alignment& a, const char* path);
/// Reads an alignment file into a->perm, completing the unmapped tail at
/// random (exactly m-1 draws for m unmapped range vertices, m >= 2). Tokens
/// may have any length. A file that names a vertex of either network twice
/// is refused. Prints "Alignment %s read.\n"; every failure is fatal.
int alignment_read(alignment& a, const char* path, int32_t swapped);
/// Writes both networks and the mapping as one interaction file; "dom_"
/// always names the alignment's domain and "ran_" its range.
void alignment_graph_write(const alignment& a, const char* path);

// --- composite graph -------------------------------------------------------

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
};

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
};

std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range);
/// The same, sharing the prepared plan of `share` when it was made for the
/// same two networks (one plan serves every scoring thread).
std::unique_ptr<compute_aux_space> compute_aux_space_malloc(const graph& domain,
                                                            const graph& range,
                                                            const compute_aux_space* share);
void compute_aux_space_delete(std::unique_ptr<compute_aux_space> space);
/// Builds the composite graph of `a` in `space`. Allocates nothing. A
/// mapping value outside the range, or a merge of two entries of one
/// network, stops the process with an assertion failure in every build.
/// Time complexity: O(range vertices + domain edges + range edges).
void alignment_composite_graph(const alignment& a, compute_aux_space& space);
void transfer_event_values_comp_l(const spmat& A, compmatelt* list, int32_t k, int32_t j);
void transfer_event_values_comp_r(const spmat& A, compmatelt* list, int32_t k, int32_t j);

// --- conserved duration ----------------------------------------------------

/// Overlap and exclusive time of two start-sorted disjoint interval lists.
/// Time complexity: O(len1 + len2); allocates nothing.
void conserved_duration(int32_t len1, const float* starts1, const float* ends1, int32_t len2,
                        const float* starts2, const float* ends2, float* overlap, float* exclusive);
/// The same sweep over one start-sorted list.
void conserved_duration(int32_t n, const float* starts, const float* ends, float* overlap,
                        float* exclusive);

// --- scoring ---------------------------------------------------------------

/// Scores `a` (EC, ICS, S3 or DS3, optionally blended with the node score)
/// and sets computed = 1. Allocates nothing. Builds the composite in
/// `space` (left there afterwards) and counts each row as it is finished.
/// Time complexity: O(range vertices + composite entries + counted intervals).
void alignment_compute(alignment& a, const carrier& c, compute_aux_space& space);
/// Share of domain vertices mapped onto a range vertex of the same name.
float alignment_node_correctness(const alignment& a);
/// Mean node score of the mapped pairs; NaN when the carrier holds no
/// matrix of domain x range scores.
float alignment_nodescore_compute(const alignment& a, const carrier& c);
/// The counting step of scoring over a composite already built in `space`.
void alignment_edges_preserved(const alignment& a, const compute_aux_space& space,
                               int32_t* conserved, int32_t* composite, float* conserved_time,
                               float* nonconserved_time);

// --- conserved subgraph output -----------------------------------------------

/// Writes every conserved edge as "%s=%s i %s=%s\n". Returns the result of
/// closing the file (EOF as well when a write failed).
int alignment_common_subgraph_write(const alignment& a, const char* path, compute_aux_space& space);

// --- diagnostic printing of composite entries ----------------------------------

void compmatelts_print(const int32_t* first, const int32_t* second, const compmatelt* entries,
                       int32_t n);
void print_spmat_both(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                      const compmatelt* entries, int32_t rows);
void print_spmat_sep(const int32_t* row_start, const int32_t* row_length, const int32_t* col_index,
                     const compmatelt* entries, int32_t rows);
