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
#include "scoring/carrier.h"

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
};

/// What the extensions keep through a run: the candidate lists of the node
/// similarity and one polish workspace per hand of the team, made once.
struct quality_run {
  quality_settings settings;
  uint64_t seed = 0;
  candidate_lists candidates;
  bool has_candidates = false;
  std::vector<std::unique_ptr<polish_workspace>> workspaces;
};

/// Sets up the extensions of one run after the networks have their roles
/// (`domain`, `range`, `swapped`): computes the signature similarity into
/// the carrier when asked (node_data 1, domain x range) and writes it, and
/// builds the candidate lists when members are to be seeded or polished,
/// all on the hands of `team` (the population's), and one polish workspace
/// per hand.
quality_run quality_begin(const quality_settings& s, carrier& c, const graph& domain,
                          const graph& range, int32_t swapped, uint64_t seed, worker_team& team);

}  // namespace kx
