// The quality set-up of a run: node similarity from the networks' temporal
// signatures, the candidate lists for seeded members and the polish, and one
// polish workspace per hand of the population's team.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/parallel.h"
#include "model/graph.h"
#include "quality/polish.h"
#include "quality/seeding.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "search/quality_members.h"

namespace kx {

/// What the command line asked for.
struct quality_settings {
  /// --signatures: node similarity computed from the two networks, used as
  /// a node comparison data file would be.
  bool signatures = false;
  /// --write-similarity: where to write that similarity (triples, the -G
  /// network's vertex first), or null.
  const char* write_similarity = nullptr;
  /// --init K: members built from the node similarity in use.
  int32_t init_members = 0;
  /// --polish: the final best alignment is polished.
  bool polish = false;
  /// --polish-every G: the elite is polished every G generations (0: never).
  int32_t polish_every = 0;
  /// --anneal: after the generations, chains anneal the best members
  /// (--chains of them) for --anneal-moves moves each, or (0) as many as
  /// the time limit leaves room for.
  bool anneal = false;
  int64_t anneal_moves = 0;
  int32_t chains = 8;
};

/// What the extensions keep through a run: the candidate lists of the node
/// similarity, the polish's shared indexes and one workspace per hand of the
/// team, made once, and what the polish has already settled.
struct quality_run {
  quality_settings settings;
  uint64_t seed = 0;
  /// The wall time quality_begin spent on each part, in seconds.
  struct {
    double candidates = 0.0;  ///< the candidate lists
    double polish = 0.0;      ///< the polish's indexes and workspaces
  } times;
  candidate_lists candidates;
  bool has_candidates = false;
  std::unique_ptr<polish_indexes> indexes;
  std::vector<std::unique_ptr<polish_workspace>> workspaces;
  polish_memory polished;
};

/// Whether the options need the node scores held sparse (the candidate
/// lists, the polish and the annealing read them as the similarity's rows).
bool quality_needs_sparse(const quality_settings& s);

/// The node similarity of --signatures, when asked, after the networks have
/// their roles (`domain`, `range`, `swapped`): computed on the hands of
/// `team` into the carrier (node_data 1, held sparse: domain x range rows)
/// and written to the --write-similarity file. With `anchors` (null or
/// empty for none), it is the evidence spread from the anchors
/// (quality/anchor_similarity.h), with the signatures breaking near ties.
/// It comes before any member is scored, so that every score of the run
/// holds the similarity, exactly as a run given the written file with -d.
/// After a stop request (base/stop.h) the incomplete similarity is dropped:
/// the carrier keeps no node data, nothing is written, and false is
/// returned.
bool quality_similarity(const quality_settings& s, carrier& c, const graph& domain,
                        const graph& range, int32_t swapped, worker_team& team,
                        const anchor_set* anchors = nullptr);

/// Sets up the rest of the extensions: the candidate lists of the node
/// similarity in the carrier when members are to be seeded or polished (on
/// the hands of `team`, the population's; none after a stop request), the
/// polish's indexes and one workspace per hand. The node scores must be
/// held sparse when members are seeded or polished (quality_needs_sparse).
quality_run quality_begin(const quality_settings& s, const carrier& c, const graph& domain,
                          const graph& range, uint64_t seed, worker_team& team);

/// The most bytes the extensions hold at once beside the population and the
/// carrier's node file, on a team of `hands` hands: the similarity while it
/// is computed (with `anchors` known pairs, at most, the evidence spread
/// from them too), then the similarity's rows, the anchors, the candidate
/// lists, the polish's indexes and workspaces, and the scratch of the
/// seeding or the annealing's chains (over a population of
/// `population_size`).
double quality_bytes(const quality_settings& s, const graph& domain, const graph& range,
                     int32_t hands, int32_t population_size, int32_t anchors);

}  // namespace kx
