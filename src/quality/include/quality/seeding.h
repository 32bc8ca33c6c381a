// Initial members from the node similarity: per domain vertex a short
// list of its most similar range vertices, and a randomised greedy matching
// over those lists, so that the search starts from good and varied mappings.
#pragma once

#include <cstdint>
#include <vector>

#include "base/parallel.h"
#include "base/random.h"
#include "model/permutation.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "scoring/similarity.h"

namespace kx {

/// Up to k most similar range vertices of every domain vertex, those with a
/// positive score, best first (ties: smaller column first): row u's list is
/// col[u*k .. u*k + length[u] - 1] with the matching similarities in score;
/// the rest of the row holds column -1 and score 0.
struct candidate_lists {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t k = 0;
  std::vector<int32_t> col;
  std::vector<float> score;
  std::vector<int32_t> length;
};

/// Fills `out` from the sparse similarity `s` (domain x range) with at most
/// min(k, s.cols) candidates per row, on the hands of `team`. Time
/// complexity: O(entries of s * k) at worst, O(entries) in practice. A stop
/// request (base/stop.h) ends it early and leaves the lists incomplete:
/// the caller must not use them then.
void candidate_lists_build(const similarity_rows& s, int32_t k, worker_team& team,
                           candidate_lists& out);
/// The heap bytes candidate_lists_build(.., rows, cols, k, ..) gives `out`.
double candidate_lists_bytes(int32_t rows, int32_t cols, int32_t k);

/// How one member is drawn.
struct seeding_options {
  /// Each candidate similarity is multiplied by 1 + noise * (2U - 1), U
  /// uniform in [0, 1), before the greedy matching; 0 gives the plain
  /// greedy matching (its tail still shuffled). The default varies members
  /// by a few percent of their vertices on real contact networks.
  float noise = 0.2f;
  /// A domain vertex whose candidates are all taken gets the most similar
  /// of this many range vertices drawn among the unused ones.
  int32_t fallback_draws = 32;
  /// Known pairs the member holds before anything is matched, or null.
  const anchor_set* anchors = nullptr;
};

/// Scratch for seeding, sized once for one candidate list set.
struct seeding_workspace {
  std::vector<uint64_t> keys;     ///< rows * k: noisy similarity and position, packed
  std::vector<int32_t> taken_by;  ///< cols: domain vertex or -1
  std::vector<int32_t> pool;      ///< cols: unused range vertices
  std::vector<int32_t> waiting;   ///< rows: domain vertices still without an image
};

/// Sizes `w` for `c`; allocation failure ends the run with a message.
void seeding_workspace_init(seeding_workspace& w, const candidate_lists& c);
/// The heap bytes seeding_workspace_init gives `w` for candidate lists of
/// `rows` x `k` candidates over `cols` columns.
double seeding_workspace_bytes(int32_t rows, int32_t cols, int32_t k);

/// Writes one member into `perm` (degree c.cols): every domain vertex u <
/// c.rows gets a distinct image, the tail holds the unused range vertices in
/// random order. Entries are matched greedily, highest noisy similarity
/// first; vertices left over get the best of `fallback_draws` unused ones
/// (their node scores read from `node`). Draws only from `rng`, so one
/// stream always gives the same member. Allocates nothing.
void seed_permutation(permutation& perm, const candidate_lists& c, const carrier& node,
                      const seeding_options& o, seeding_workspace& w, stream& rng);

}  // namespace kx
