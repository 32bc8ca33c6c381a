// Alignment scoring: EC, ICS, S3 or the time-aware DS3 over the composite,
// optionally blended with the mean node similarity of the mapped pairs.
#pragma once

#include <cstdint>

#include "scoring/alignment.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

namespace kx {

/// The edge measure `measure` (a code of base/measure.h; any other code is
/// DS3) of the counts and times stored in `a`, each quotient in single
/// precision: EC, ICS, S3 or DS3.
float measure_score(const alignment& a, int32_t measure);
/// Scores `a` (EC, ICS, S3 or DS3, optionally blended with the node score;
/// with alpha 1 the node score is stored but not mixed in) and sets
/// computed = 1. Allocates nothing. Sums the composite's rows straight from
/// the plan in `space` without building it (alignment_composite_graph builds
/// it), in the order of the built composite; a conserved pair's durations
/// come from a's memo or its parents' memos when they hold them, else from
/// the sweep, and a's memo keeps them. Clears a.parents. Several threads may
/// score different alignments at once with their own `space`, as long as no
/// alignment being scored is another's parent.
/// Time complexity: O(range vertices + composite entries + swept intervals).
void alignment_compute(alignment& a, const carrier& c, compute_aux_space& space);
/// Share of domain vertices mapped onto a range vertex of the same name.
float alignment_node_correctness(const alignment& a);
/// Mean node score of the mapped pairs, whatever the carrier's node_data;
/// NaN when the carrier holds no matrix of domain x range scores.
/// alignment_compute takes the node score from here.
float alignment_nodescore_compute(const alignment& a, const carrier& c);
/// The counting step of scoring over a composite already built in `space`;
/// the program does not call it (alignment_compute counts as it sums).
void alignment_edges_preserved(const alignment& a, const compute_aux_space& space,
                               int32_t* conserved, int32_t* composite, float* conserved_time,
                               float* nonconserved_time);

}  // namespace kx
