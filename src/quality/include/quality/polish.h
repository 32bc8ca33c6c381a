// Local search on one alignment: swaps of the images of two domain vertices
// and moves of a domain vertex onto an unused range vertex, each evaluated
// exactly and incrementally in time proportional to the degrees and contact
// lists of the vertices involved, for EC, ICS, S3, DS3 and the node-score
// blend. The reference scorer has the last word: a polished alignment that
// it does not score at least as high as before is put back as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/random.h"
#include "model/neighbours.h"
#include "quality/seeding.h"
#include "scoring/alignment.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "scoring/composite.h"

namespace kx {

/// How long and how a polish searches.
struct polish_options {
  /// Passes (each in a fresh random order). The first `full_passes` try
  /// every domain vertex; each later one only the vertices around the moves
  /// the pass before applied (the vertices moved, their neighbours and the
  /// vertices mapped next to their old and new images: those whose
  /// neighbourhood the moves changed), and the search ends when no such
  /// vertex is left.
  int32_t max_passes = 100;
  int32_t full_passes = 2;
  /// Evaluated moves in all (0: no limit).
  int64_t max_evaluations = 0;
  /// Wall time in seconds (0: no limit; only then does the result depend on
  /// the clock).
  double time_limit = 0.0;
  /// Random moves tried per domain vertex and pass.
  int32_t tries = 2;
  /// Per domain vertex and pass, also try the `votes` range vertices that
  /// are most often adjacent to the images of its neighbours (at least two
  /// of them; ties to the smaller number): where a vertex's neighbours are
  /// already mapped well, its own image is among them. At most `vote_work`
  /// adjacencies are counted per vertex.
  int32_t votes = 3;
  int32_t vote_work = 4096;
  /// Share of tries that take the image of a neighbour's image's neighbour,
  /// and of tries that take one of the vertex's similarity candidates (when
  /// `candidates` is given); the rest take a random range vertex.
  float p_structural = 0.7f;
  float p_candidate = 0.2f;
  /// The search ends after `patience` passes in a row that each gained less
  /// than min_pass_gain (in score units).
  double min_pass_gain = 1e-7;
  int32_t patience = 2;
  /// Per domain vertex and pass, also try each of its first `scan` similarity
  /// candidates (when `candidates` is given).
  int32_t scan = 4;
  /// Annealing: the starting temperature in score units (0: hill climbing
  /// only) and its factor per pass. The best state at the end of a pass is
  /// kept.
  double temperature = 0.0;
  double cooling = 0.8;
  /// Similarity candidates per domain vertex (domain x range lists), or null.
  const candidate_lists* candidates = nullptr;
  /// Known pairs that no move may change, or null: an anchored domain vertex
  /// is never moved, and no other vertex takes an anchored one's image.
  const anchor_set* anchors = nullptr;
};

/// The bookkeeping of one alignment: exact counts, and the contact times as
/// compensated double sums of the per-pair float durations.
struct polish_totals {
  int64_t conserved = 0;
  int64_t composite = 0;
  double conserved_time = 0.0;
  double nonconserved_time = 0.0;
  double node_sum = 0.0;  ///< sum of the node scores of the mapped pairs
};

/// The change one move would make.
struct polish_delta {
  int64_t conserved = 0;
  int64_t composite = 0;
  double conserved_time = 0.0;
  double nonconserved_time = 0.0;
  double node_sum = 0.0;
  double score = 0.0;  ///< the score after the move
};

/// One move: a swap of the images of domain vertices u and v (target_is_range
/// 0), or a move of u onto the unused range vertex `v` (target_is_range 1).
struct polish_move {
  int32_t u = 0;
  int32_t v = 0;
  int32_t target_is_range = 0;
};

/// What the last alignment_polish call did.
struct polish_report {
  int64_t evaluations = 0;
  int64_t accepted = 0;
  int32_t passes = 0;
  int32_t restored = 0;       ///< 1 when the original mapping was put back
  int32_t exhausted = 0;      ///< 1 when max_evaluations or the time limit ended it
  float score_before = 0.0f;  ///< reference score before
  float score_after = 0.0f;   ///< reference score of the returned alignment
};

/// One neighbour of a vertex as a move reads it: its number, the pair's
/// contact list (at `offset` in the index's pool: the len starts, then the
/// len ends) and what that list gives against nothing, side by side so
/// that a move touches few cache lines.
struct pair_ref {
  int32_t vertex = 0;
  int32_t len = 0;
  int32_t offset = 0;
  list_duration alone;
};

/// The neighbours of vertex v are items[start[v] .. start[v + 1] - 1],
/// sorted by vertex number; the contact lists are copied into one pool,
/// each pair's starts followed by its ends.
struct pair_index {
  std::vector<int64_t> start;
  std::vector<pair_ref> items;
  std::vector<float> pool;
};

/// Builds the index of `g`; allocation failure ends the run with a message.
void pair_index_build(const graph& g, pair_index& out);

/// Position in x.items of the neighbour w of v, or -1 (binary search).
inline int64_t pair_find(const pair_index& x, int32_t v, int32_t w) {
  return sorted_neighbour_find(x, v, w);
}

inline int32_t pair_degree(const pair_index& x, int32_t v) { return sorted_neighbour_degree(x, v); }

/// The pair indexes of one domain and one range, made once and only read
/// by the polishes: every hand's workspace shares them.
struct polish_indexes {
  const graph* domain = nullptr;
  const graph* range = nullptr;
  pair_index domain_nb;
  pair_index range_nb;
};

/// The indexes of `domain` and `range`; allocation failure ends the run
/// with a one-line message. Time and memory: O(V + E + contact intervals).
std::unique_ptr<polish_indexes> polish_indexes_build(const graph& domain, const graph& range);
/// The heap bytes polish_indexes_build(domain, range) allocates.
double polish_indexes_bytes(const graph& domain, const graph& range);

/// What one polish works in, for one domain and one range, made once per
/// hand; a polish call and every move in it allocate nothing.
struct polish_workspace {
  const graph* domain = nullptr;
  const graph* range = nullptr;
  const pair_index* domain_nb = nullptr;  ///< the shared indexes
  const pair_index* range_nb = nullptr;
  std::vector<int32_t> where;    ///< range vertex -> its position in the permutation
  std::vector<int32_t> order;    ///< domain vertices of the pass, in pass order
  std::vector<int32_t> next;     ///< domain vertices of the next pass
  std::vector<uint8_t> queued;   ///< domain vertex -> 1 when in `next`
  std::vector<int32_t> votes;    ///< range vertex -> count (0 between votes)
  std::vector<int32_t> touched;  ///< range vertices with a count
  std::vector<int32_t> saved;    ///< the permutation on entry
  std::vector<int32_t> best;     ///< the best permutation seen (annealing)
  /// Scratch of one move's evaluation over the range vertices, all zero
  /// between evaluations: 1 + the position in domain_nb.items of the pair
  /// of the moved vertex with the vertex whose image it marks, and 1 for the
  /// range neighbours of the moved vertex's image.
  mutable std::vector<int64_t> image_item;
  mutable std::vector<uint8_t> range_pair;
  // The state the moves work on (set by polish_begin).
  int32_t* perm = nullptr;
  int32_t measure = 3;
  int32_t node_data = 0;
  float alpha = 1.0f;
  const carrier* node = nullptr;  ///< where the node scores are read
  polish_totals totals;
  double conserved_time_carry = 0.0;  ///< compensation terms of the sums
  double nonconserved_time_carry = 0.0;
  double score = 0.0;  ///< score of the current state
  polish_report report;
};

/// A workspace over the shared `indexes` (which must outlive it);
/// allocation failure ends the run with a one-line message. Memory: O(V).
std::unique_ptr<polish_workspace> polish_workspace_malloc(const polish_indexes& indexes);
/// The heap bytes polish_workspace_malloc allocates for `domain` onto
/// `range` (the indexes not included).
double polish_workspace_bytes(const graph& domain, const graph& range);

/// Binds `w` to the permutation of `a` (which it changes in place) and
/// counts everything from scratch. Time complexity: O(V + E log d).
void polish_begin(polish_workspace& w, alignment& a, const carrier& c);
/// Recounts the bound permutation from scratch (what the running totals
/// must equal).
polish_totals polish_recount(const polish_workspace& w);
/// The score the bound measure (and node blend) gives to `t`, by the rule
/// of the scorer (scoring/score_formula.h) in double precision: a zero
/// denominator gives the IEEE result, with alpha 1 the node score is not
/// mixed in.
double polish_score_of(const polish_workspace& w, const polish_totals& t);
/// The exact change of `m` (which must be valid: u < nd, u != v, and for a
/// range target, v unused). Allocates nothing; time proportional to the
/// degrees and contact lists of the vertices involved.
polish_delta polish_evaluate(const polish_workspace& w, const polish_move& m);
/// Applies `m` with the change `d` that polish_evaluate gave for it.
void polish_apply(polish_workspace& w, const polish_move& m, const polish_delta& d);

/// A uniform integer in [0, n) (n >= 1) and a uniform real in [0, 1), as
/// every move of a local search draws them.
inline int32_t polish_draw_below(stream& rng, int32_t n) {
  return static_cast<int32_t>(((rng.next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}
inline double polish_draw_unit(stream& rng) {
  return static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
}

/// A range vertex to try for domain vertex u of the bound state: with
/// probability p_structural a range neighbour of the image of one of u's
/// neighbours, with probability p_candidate one of u's similarity
/// candidates (when `candidates` is given), else (and when u or that image
/// has no neighbour) a random range vertex. Draws only from `rng`.
int32_t polish_propose(const polish_workspace& w, int32_t u, float p_structural, float p_candidate,
                       const candidate_lists* candidates, stream& rng);
/// The move that puts domain vertex u onto range vertex z: a swap with the
/// domain vertex mapped there, or a move onto z when nothing is. False (and
/// `m` unchanged) when z is u's image already.
bool polish_move_to(const polish_workspace& w, int32_t u, int32_t z, polish_move& m);

/// Polishes `a` under the carrier's measure (and node blend), then rescores
/// it with alignment_compute in `space`; when that score is not at least
/// the score before, the original mapping is put back (and scored). Draws
/// only from `rng`. A stop request (base/stop.h) ends the passes within 256
/// moves, with the alignment as it stands then. Returns the moves accepted in the alignment
/// returned (0 when it was put back); details in w.report.
int64_t alignment_polish(alignment& a, const carrier& c, compute_aux_space& space,
                         polish_workspace& w, stream& rng, const polish_options& o);

}  // namespace kx
