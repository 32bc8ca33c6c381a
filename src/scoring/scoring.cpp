// Alignment scoring.
#include "scoring/scoring.h"

#include <algorithm>
#include <limits>

#include "base/measure.h"
#include "scoring/composite_build.h"
#include "scoring/duration.h"

namespace kx {

namespace {

/// Running totals of the counting step.
struct tally {
  int32_t conserved = 0;
  int32_t composite = 0;
  float conserved_time = 0.0f;
  float nonconserved_time = 0.0f;
};

/// Adds the counted entries of composite row r (positions begin .. end - 1)
/// to the totals: every entry between two images counts once in the
/// composite, its overlap and exclusive time are summed, and an entry that
/// both networks have is conserved. An entry that only one network has
/// takes its durations from entry_alone, which the build set to the same
/// sweep over its one list.
inline void count_row(const compute_aux_space& s, int32_t r, int32_t begin, int32_t end, tally& t) {
  const int32_t cover_r = s.coverage[static_cast<size_t>(r)];
  if (cover_r <= 1) return;
  const compmatelt* spA = s.spA.data();
  const list_duration* entry_alone = s.entry_alone.data();
  for (int32_t j = begin; j < end; ++j) {
    const compmatelt& e = spA[j];
    if (between_images(s, r, j) && e.count > 0) {
      float overlap;
      float exclusive;
      if (e.count != 1) {
        conserved_duration(e.left_len, e.left_start, e.left_end, e.right_len, e.right_start,
                           e.right_end, &overlap, &exclusive);
        t.conserved += 1;
      } else {
        overlap = entry_alone[j].overlap;
        exclusive = entry_alone[j].exclusive;
      }
      t.composite += 1;
      t.conserved_time += overlap;
      t.nonconserved_time += exclusive;
    }
  }
}

}  // namespace

float measure_score(const alignment& a, int32_t measure) {
  switch (measure) {
    case kx_ec:
      return static_cast<float>(a.conserved_edges) / static_cast<float>(a.domain->edge_count);
    case kx_ics: return static_cast<float>(a.conserved_edges) / static_cast<float>(a.induced_edges);
    case kx_s3:
      return static_cast<float>(a.conserved_edges) / static_cast<float>(a.composite_edges);
    default: return a.conserved_time / (a.nonconserved_time + a.conserved_time);
  }
}

void alignment_compute(alignment& a, const carrier& c, compute_aux_space& space) {
  tally t;
  build_composite(
      a, space, [&](int32_t r, int32_t begin, int32_t end) { count_row(space, r, begin, end, t); });
  a.composite_edges = t.composite;
  a.conserved_time = t.conserved_time;
  a.conserved_edges = t.conserved;
  a.nonconserved_time = t.nonconserved_time;
  a.induced_edges = t.conserved + t.composite - a.domain->edge_count;
  a.edge_score = measure_score(a, c.measure);
  if (c.node_data != 0) {
    a.node_score = alignment_nodescore_compute(a, c);
    const float weighted_edge = a.edge_score * c.alpha;
    const float weighted_node = (1.0f - c.alpha) * a.node_score;
    a.score = weighted_edge + weighted_node;
  } else {
    a.score = a.edge_score;
    a.node_score = 0.0f;
  }
  a.computed = 1;
}

float alignment_node_correctness(const alignment& a) {
  const graph& domain = *a.domain;
  const graph& range = *a.range;
  int32_t same = 0;
  for (int32_t i = 0; i < domain.vertex_count; ++i) {
    const vertex& d = *domain.vertices_by_number[static_cast<size_t>(i)];
    const vertex& r = *range.vertices_by_number[static_cast<size_t>(evaluate(*a.perm, i))];
    if (d.name == r.name) ++same;
  }
  return static_cast<float>(same) / static_cast<float>(domain.vertex_count);
}

float alignment_nodescore_compute(const alignment& a, const carrier& c) {
  const int32_t nd = a.domain->vertex_count;
  const auto nr = static_cast<size_t>(a.range->vertex_count);
  // A carrier without a matrix of the right size has no score to give.
  if (c.node_scores.size() < static_cast<size_t>(nd) * nr) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const float* scores = c.node_scores.data();
  const int32_t* perm = a.perm->values.data();
  float sum = 0.0f;
  for (int32_t i = 0; i < nd; ++i) {
    sum += scores[static_cast<size_t>(i) * nr + static_cast<size_t>(perm[i])];
  }
  return sum / static_cast<float>(nd);
}

void alignment_edges_preserved(const alignment& a, const compute_aux_space& space,
                               int32_t* conserved, int32_t* composite, float* conserved_time,
                               float* nonconserved_time) {
  tally t;
  for (int32_t r = 0; r < a.range->vertex_count; ++r) {
    const int32_t first = space.row_start[static_cast<size_t>(r)];
    count_row(space, r, first, first + space.row_length[static_cast<size_t>(r)], t);
  }
  *conserved = t.conserved;
  *composite = t.composite;
  *conserved_time = t.conserved_time;
  *nonconserved_time = t.nonconserved_time;
}

}  // namespace kx
