// Alignment scoring.
#include "scoring/scoring.h"

#include <algorithm>
#include <limits>

#include "composite_build.h"
#include "scoring/duration.h"
#include "scoring/score_formula.h"

namespace kx {

namespace {

/// Running totals of the counting step.
struct tally {
  int32_t conserved = 0;
  int32_t composite = 0;
  float conserved_time = 0.0f;
  float nonconserved_time = 0.0f;

  /// One counted composite entry: it counts once in the composite, its
  /// overlap and exclusive time are added in this order, and it is
  /// conserved when both networks have it.
  void add(float overlap, float exclusive, bool both_networks) {
    composite += 1;
    conserved_time += overlap;
    nonconserved_time += exclusive;
    if (both_networks) conserved += 1;
  }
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
      } else {
        overlap = entry_alone[j].overlap;
        exclusive = entry_alone[j].exclusive;
      }
      t.add(overlap, exclusive, e.count != 1);
    }
  }
}

/// How many rows ahead the row sums ask for a row's domain lists.
constexpr int32_t kPrefetchRows = 8;

/// The three memos a scoring reads, each indexed by range entry (plan
/// order): the record's own (written too), and its two parents'. A missing
/// one is the scratch record's spare memo, whose entries are as true as any.
struct memo_set {
  duration_memo* own = nullptr;
  const duration_memo* first = nullptr;
  const duration_memo* second = nullptr;
};

/// The overlap and exclusive time of domain entry k met by range entry p:
/// from the record's memo, else from a parent's, else by the sweep; the
/// record's memo keeps them. All give the same two floats, since the sweep
/// depends only on the two lists. Which memo holds them is as good as
/// random, so the choice is made with selects rather than branches.
inline void conserved_pair(const memo_set& memos, const composite_plan& plan, int32_t k, int32_t p,
                           float& overlap, float& exclusive) {
  const auto P = static_cast<size_t>(p);
  const duration_memo o = memos.own[P];
  const duration_memo f = memos.first[P];
  const duration_memo g = memos.second[P];
  const bool in_own = o.domain_entry == k;
  const bool in_first = f.domain_entry == k;
  const bool in_second = g.domain_entry == k;
  if (in_own || in_first || in_second) {
    const duration_memo& fg = in_first ? f : g;
    overlap = in_own ? o.overlap : fg.overlap;
    exclusive = in_own ? o.exclusive : fg.exclusive;
  } else {
    const compmatelt& left = plan.range_placed[P];
    const compmatelt& right = plan.domain_entries[static_cast<size_t>(k)];
    conserved_duration(left.left_len, left.left_start, left.left_end, right.right_len,
                       right.right_start, right.right_end, &overlap, &exclusive);
  }
  duration_memo& mine = memos.own[P];
  mine.domain_entry = k;
  mine.overlap = overlap;
  mine.exclusive = exclusive;
}

/// The counting step summed straight from the plan, without building the
/// composite: row by row, each row's range entries in column order (joined
/// with the domain entry of the same pair where there is one), then its
/// domain-only entries in domain order, exactly the entries and the order in
/// which count_row visits a built composite. The domain entries of row r are
/// those at the domain vertex mapped onto r whose other end maps below r.
/// Returns false, having summed nothing, when the mapping of the domain is
/// not one to one: the full build then decides.
bool sum_rows_direct(alignment& a, compute_aux_space& s, tally& t) {
  const composite_plan& plan = *s.plan;
  const int32_t n = a.range->vertex_count;
  const int32_t nd = s.domain_vertex_count;
  const int32_t* perm = a.perm->values.data();
  vertex_mark* marks = s.marks.data();
  int32_t* image_of = s.image_of.data();
  for (int32_t v = 0; v < n; ++v) image_of[v] = -1;
  for (int32_t v = 0; v <= n; ++v) marks[v].row = kx_mark_none;
  for (int32_t i = 0; i < nd; ++i) {
    const int32_t v = perm[i];
    KX_CHECK(0 <= v && v < n);
    if (image_of[v] >= 0) return false;
    image_of[v] = i;
    marks[v].row = kx_mark_image;
  }
  // Parents of other networks have memos of other plans.
  const size_t er = static_cast<size_t>(s.range_entry_count);
  const auto memo_of = [&](const alignment* x) -> const duration_memo* {
    if (x == nullptr || x->domain != a.domain || x->range != a.range || x->memo.size() != er) {
      return s.spare_memo.data();
    }
    return x->memo.data();
  };
  memo_set memos;
  memos.own = a.memo.size() == er ? a.memo.data() : s.spare_memo.data();
  memos.first = memo_of(a.parents[0]);
  memos.second = memo_of(a.parents[1]);
  const int32_t* range_row_start = plan.range_row_start.data();
  const int32_t* range_col = plan.range_col.data();
  const list_duration* range_alone = plan.range_alone.data();
  const int32_t* incidence_start = plan.incidence_start.data();
  const int32_t* incidence_other = plan.incidence_other.data();
  const int32_t* incidence_entry = plan.incidence_entry.data();
  const list_duration* incidence_alone = plan.incidence_alone.data();
  int32_t* row_entries = s.row_entries.data();
  for (int32_t r = 0; r < n; ++r) {
    // The lists of the domain vertex mapped onto a row lie anywhere in the
    // plan: ask for those of a row a few ahead while this one is summed.
    if (r + kPrefetchRows < n) {
      const int32_t ahead = image_of[r + kPrefetchRows];
      if (ahead >= 0 && incidence_start[ahead] < incidence_start[ahead + 1]) {
        const int32_t q = incidence_start[ahead];
        __builtin_prefetch(incidence_other + q);
        __builtin_prefetch(incidence_alone + q);
        __builtin_prefetch(incidence_alone + std::min(q + 8, incidence_start[nd] - 1));
      }
    }
    const int32_t i = image_of[r];
    if (i < 0) continue;
    // The row's domain entries, marked at their columns.
    // Which end of an entry maps higher is as good as random, so the marks
    // are written without a branch: an entry that belongs to a later row
    // writes to the spare mark n, which no column reads.
    int32_t m = 0;
    for (int32_t q = incidence_start[i]; q < incidence_start[i + 1]; ++q) {
      const int32_t c = perm[incidence_other[q]];
      const int32_t here = static_cast<int32_t>(c < r);
      // c when here, else n, by masking (a select turns back into a branch)
      const int32_t at = c ^ ((c ^ n) & (here - 1));
      vertex_mark& mark = marks[at];
      mark.row = r;
      mark.slot = m;
      row_entries[m] = q;
      m += here;
    }
    for (int32_t p = range_row_start[r]; p < range_row_start[r + 1]; ++p) {
      vertex_mark& mark = marks[range_col[p]];
      if (mark.row == kx_mark_none) continue;
      float overlap;
      float exclusive;
      const bool joined = mark.row == r;
      if (joined) {
        conserved_pair(memos, plan, incidence_entry[row_entries[mark.slot]], p, overlap, exclusive);
        mark.row = kx_mark_image;  // joined: not a domain-only entry of this row
      } else {
        overlap = range_alone[p].overlap;
        exclusive = range_alone[p].exclusive;
      }
      t.add(overlap, exclusive, joined);
    }
    for (int32_t x = 0; x < m; ++x) {
      const int32_t q = row_entries[x];
      if (marks[perm[incidence_other[q]]].row != r) continue;
      t.add(incidence_alone[q].overlap, incidence_alone[q].exclusive, false);
    }
  }
  return true;
}

}  // namespace

namespace {

/// The parts of the score that scoring stored in `a`.
score_parts<float> stored_parts(const alignment& a) {
  score_parts<float> p;
  p.conserved = a.conserved_edges;
  p.composite = a.composite_edges;
  p.induced = a.induced_edges;
  p.domain_edges = a.domain->edge_count;
  p.conserved_time = a.conserved_time;
  p.nonconserved_time = a.nonconserved_time;
  return p;
}

}  // namespace

float measure_score(const alignment& a, int32_t measure) {
  return edge_measure(measure, stored_parts(a));
}

void alignment_compute(alignment& a, const carrier& c, compute_aux_space& space) {
  tally t;
  KX_CHECK(a.domain->vertex_count == space.domain_vertex_count &&
           a.domain->edge_count == space.domain_entry_count &&
           a.range->edge_count == space.range_entry_count &&
           static_cast<int32_t>(space.marks.size()) == a.range->vertex_count + 1 &&
           a.perm->degree == a.range->vertex_count);
  KX_CHECK(space.plan->domain == a.domain && space.plan->range == a.range);
  if (!space.plan->rows_direct || !sum_rows_direct(a, space, t)) {
    t = tally{};
    composite_arrays_ready(space, *a.domain, *a.range);
    build_composite(a, space, [&](int32_t r, int32_t begin, int32_t end) {
      count_row(space, r, begin, end, t);
    });
  }
  a.parents = {};
  a.composite_edges = t.composite;
  a.conserved_time = t.conserved_time;
  a.conserved_edges = t.conserved;
  a.nonconserved_time = t.nonconserved_time;
  a.induced_edges =
      static_cast<int32_t>(induced_edges_of(t.conserved, t.composite, a.domain->edge_count));
  a.edge_score = measure_score(a, c.measure);
  a.node_score = c.node_data != 0 ? alignment_nodescore_compute(a, c) : 0.0f;
  a.score = blended_score(a.edge_score, a.node_score, c.node_data != 0, c.alpha);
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
  // A carrier without scores for these networks has no score to give.
  if (!carrier_has_node_scores(c, nd, static_cast<int32_t>(nr))) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const int32_t* perm = a.perm->values.data();
  float sum = 0.0f;
  if (c.node_sparse) {
    // The same scores in the same order as the dense matrix would give.
    for (int32_t i = 0; i < nd; ++i) sum += similarity_at(c.node_rows, i, perm[i]);
    return node_mean(sum, nd);
  }
  const float* scores = c.node_scores.data();
  for (int32_t i = 0; i < nd; ++i) {
    sum += scores[static_cast<size_t>(i) * nr + static_cast<size_t>(perm[i])];
  }
  return node_mean(sum, nd);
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
