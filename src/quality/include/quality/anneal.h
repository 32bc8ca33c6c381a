// Simulated annealing on one alignment with the polish's exact moves: a
// move that gains is taken, one that loses is taken with probability
// exp(gain / temperature), and the temperature falls geometrically over a
// schedule of a given number of moves. On networks that are not copies of
// each other the hill climb of the polish ends in one of very many local
// optima far below the best alignments; a slow cooling from a temperature
// at which nearly every move is taken reaches far better ones. The best
// state a chain passes through is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "base/random.h"
#include "quality/polish.h"
#include "quality/seeding.h"

namespace kx {

/// How a chain anneals. The temperatures are multiples of the chain's
/// scale (anneal_scale): the typical loss of a move from its start, a local
/// optimum.
struct anneal_options {
  /// The temperature at the start and at the end of the schedule, in units
  /// of the scale. Chosen by measurement on days of real contact networks
  /// against other days (high school, SFHH, infectious), with chains that
  /// start from local optima and share their states
  /// (quality_anneal_members): from 10 the chains spent the first 40% of
  /// their moves near random alignments and ended 3% lower at the same
  /// number of moves; 0.6 to 1.5 were even within the spread of the seeds,
  /// 0.25 and an end of 0.1 or more lower.
  double start = 1.0;
  double end = 0.02;
  /// Where the moves go, as in the polish (polish_propose).
  float p_structural = 0.7f;
  float p_candidate = 0.2f;
  /// Similarity candidates per domain vertex, or null.
  const candidate_lists* candidates = nullptr;
  /// Known pairs that no move may change, or null, as in the polish: an
  /// anchored domain vertex is never moved, and no other vertex takes an
  /// anchored one's image.
  const anchor_set* anchors = nullptr;
  /// Proposals sampled for the scale.
  int32_t samples = 2000;
};

/// The best state a chain has passed through: the permutation and its score
/// as the polish counts it (double precision).
struct anneal_best {
  std::vector<int32_t> perm;
  double score = 0.0;
};

/// The median loss among `o.samples` proposed moves from the bound state
/// that lose (0 when none does, or the score is not a number); the state is
/// left as it was. Draws only from `rng`; allocates nothing.
double anneal_scale(const polish_workspace& w, const anneal_options& o, stream& rng,
                    std::vector<double>& scratch);

/// The temperature at `fraction` (0 to 1) of the schedule of a chain with
/// scale `scale`.
double anneal_temperature(const anneal_options& o, double scale, double fraction);

/// Makes `moves` proposals from the bound state while the temperature falls
/// from its value at fraction `from` of the schedule to its value at
/// fraction `to`, taking each by the rule above; with `seconds` > 0, makes
/// proposals for that much wall time instead (at most `moves`), the
/// temperature falling with the time spent. `best` (its permutation sized to
/// the range, its score that of a state already seen) takes the current
/// state whenever that is better, checked every 32 moves and at the end. A
/// scale of 0 takes only moves that gain. Ends early when the run is asked
/// to stop. Returns the number of moves proposed. Draws only from `rng`;
/// allocates nothing. Without `seconds` the result depends only on the
/// arguments.
int64_t anneal_run(polish_workspace& w, const anneal_options& o, double scale, double from,
                   double to, int64_t moves, double seconds, anneal_best& best, stream& rng);

}  // namespace kx
