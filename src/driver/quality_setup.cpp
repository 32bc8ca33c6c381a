// The quality set-up of a run.
#include "driver/quality_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/stop.h"
#include "quality/anchor_similarity.h"
#include "quality/signatures.h"
#include "scoring/similarity.h"

namespace kx {

namespace {

/// Candidates per domain vertex kept from the node similarity.
constexpr int32_t kCandidates = 16;

/// Seconds since `since`, which it moves to now.
double lap(std::chrono::steady_clock::time_point& since) {
  // One clock reading serves as the end of this lap and the start of the next, so no time is lost
  // between them.
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - since).count();
  since = now;
  return seconds;
}

bool polishing(const quality_settings& s) { return s.polish || s.polish_every > 0 || s.anneal; }

// The lists serve both the seeding of initial members and the polishing or annealing, so either
// use is enough to ask for them.
bool needs_candidates(const quality_settings& s) { return s.init_members > 0 || polishing(s); }

/// The signature similarity of any pair as the prior of the anchor
/// evidence, from the two feature vectors (not only on each row's nearest
/// pairs: the prior breaks near ties among whatever pairs the anchors give
/// evidence for).
float signature_prior(const void* context, int32_t u, int32_t v) {
  // The context must point to a signature_space: spread_from_anchors hands the two over together
  // in its anchor_prior.
  return signature_space_similarity(*static_cast<const signature_space*>(context), u, v);
}

/// Replaces the signature similarity `sim` by the evidence spread from the
/// anchors, the signatures breaking near ties: each row keeps its best
/// entries (by column), every other pair scores 0.
void spread_from_anchors(similarity_rows& sim, const signature_space& space, const graph& domain,
                         const graph& range, const anchor_set& anchors, worker_team& team) {
  anchor_rows rows;
  anchor_similarity(domain, range, anchors, anchor_defaults(),
                    anchor_prior{&space, &signature_prior}, team, rows);
  // A stop leaves sim as it was; quality_similarity asks again after the call and gives up before
  // using it.
  if (stop_requested()) return;
  similarity_rows out;
  out.rows = domain.vertex_count;
  out.cols = range.vertex_count;
  kx_try_alloc("Error allocating similarity. Not enough memory?", [&] {
    out.start.assign(static_cast<size_t>(out.rows) + 1, 0);
    int64_t entries = 0;
    // The sum is an upper bound, since entries without a positive score are dropped below.
    // Reserving it here keeps the later appends from allocating outside kx_try_alloc.
    for (int32_t u = 0; u < rows.rows; ++u) entries += rows.count[static_cast<size_t>(u)];
    out.col.reserve(static_cast<size_t>(entries));
    out.score.reserve(static_cast<size_t>(entries));
  });
  std::vector<std::pair<int32_t, float>> row;
  kx_try_alloc("Error allocating similarity. Not enough memory?",
               [&] { row.reserve(static_cast<size_t>(std::max(rows.k, 0))); });
  for (int32_t u = 0; u < out.rows; ++u) {
    row.clear();
    // The output has a row for each domain vertex, and a vertex beyond the anchor rows gets an
    // empty one.
    if (u < rows.rows) {
      // The anchor rows have a fixed stride: row u starts at u * k and only its first count[u]
      // slots are filled. With k = 4, row 3 starts at slot 12.
      const size_t at = static_cast<size_t>(u) * static_cast<size_t>(rows.k);
      for (int32_t j = 0; j < rows.count[static_cast<size_t>(u)]; ++j) {
        const float score = rows.score[at + static_cast<size_t>(j)];
        if (score > 0.0f) row.emplace_back(rows.col[at + static_cast<size_t>(j)], score);
      }
    }
    // Pairs compare by column first, so entries (7, 0.9) and (2, 0.4) come out as columns 2, 7.
    std::sort(row.begin(), row.end());
    for (const auto& [v, score] : row) {
      out.col.push_back(v);
      out.score.push_back(score);
    }
    // Row u lies between start[u] and start[u + 1]: rows of 2, 0 and 3 entries give starts 0, 2,
    // 2, 5.
    out.start[static_cast<size_t>(u) + 1] = static_cast<int64_t>(out.col.size());
  }
  // Until this move the signature rows and the new rows exist side by side, which quality_bytes
  // counts.
  sim = std::move(out);
}

}  // namespace

// The run asks this before loading a node file, so that the file is held as sparse rows and the
// check in quality_begin holds.
bool quality_needs_sparse(const quality_settings& s) { return needs_candidates(s); }

// Makes the node similarity and hands it to the carrier. The result is false only when a stop was
// requested, and then the carrier is untouched; with signatures off it is also untouched, but the
// result is true.
bool quality_similarity(const quality_settings& s, carrier& c, const graph& domain,
                        const graph& range, int32_t swapped, worker_team& team,
                        const anchor_set* anchors) {
  if (!s.signatures) return true;
  const signature_options o = signature_defaults();
  similarity_rows sim;
  // An empty anchor set counts as none; the feature vectors are asked for only when the anchors
  // will need them as a prior.
  const bool anchored = anchors != nullptr && anchors->count() > 0;
  signature_space space;
  signature_similarity(domain, range, o, team, sim, anchored ? &space : nullptr);
  if (stop_requested()) return false;
  if (anchored) {
    spread_from_anchors(sim, space, domain, range, *anchors, team);
    if (stop_requested()) return false;
  }
  // The rows are written out before they are moved into the carrier, since sim cannot be relied on
  // afterwards.
  if (s.write_similarity != nullptr) {
    const int64_t lines =
        similarity_rows_write(s.write_similarity, sim, domain, range, swapped != 0);
    if (anchored) {
      std::fprintf(stderr,
                   "Similarity written to %s: %lld pairs, each vertex of the smaller network "
                   "with at most its %d best by the anchors' evidence; every other pair "
                   "scores 0.\n",
                   s.write_similarity, static_cast<long long>(lines),
                   anchor_defaults().row_entries);
    } else {
      std::fprintf(stderr,
                   "Similarity written to %s: %lld pairs, each vertex of the smaller network "
                   "with at most its %d nearest in the other; every other pair scores 0.\n",
                   s.write_similarity, static_cast<long long>(lines), o.neighbours);
    }
  }
  // The rows replace any dense scores, and the flags change with them: quality_begin reads
  // node_data and node_sparse to decide whether it can build candidate lists.
  c.node_rows = std::move(sim);
  c.node_scores = zeroed_array<float>();
  c.node_sparse = true;
  c.node_data = 1;
  return true;
}

// Prepares what the later phases share: candidate lists, polish indexes and one workspace per hand
// of the team. It must follow quality_similarity, whose rows the lists are built from.
quality_run quality_begin(const quality_settings& s, const carrier& c, const graph& domain,
                          const graph& range, uint64_t seed, worker_team& team) {
  quality_run q;
  q.settings = s;
  q.seed = seed;
  auto since = std::chrono::steady_clock::now();
  if (c.node_data != 0 && needs_candidates(s)) {
    KX_CHECK(c.node_sparse);
    candidate_lists_build(c.node_rows, kCandidates, team, q.candidates);
    // Lists made while a stop was requested are not marked as usable.
    q.has_candidates = !stop_requested();
    q.times.candidates = lap(since);
  }
  if (polishing(s)) {
    since = std::chrono::steady_clock::now();
    q.indexes = polish_indexes_build(domain, range);
    kx_try_alloc("Error allocating polish workspace. Not enough memory?",
                 [&] { q.workspaces.resize(static_cast<size_t>(team.hands())); });
    // The indexes must exist before this loop, because each workspace is made from them.
    for (auto& w : q.workspaces) w = polish_workspace_malloc(*q.indexes);
    q.times.polish = lap(since);
  }
  return q;
}

// Estimates the peak, not the sum: making the similarity comes first, and its scratch is gone when
// the later phases run. With 300 for the similarity, 100 kept, 50 for seeding and 80 for
// annealing, the result is max(300, 100 + 80) = 300.
double quality_bytes(const quality_settings& s, const graph& domain, const graph& range,
                     int32_t hands, int32_t population_size, int32_t anchors) {
  const signature_options o = signature_defaults();
  const int64_t nd = domain.vertex_count;
  // The similarity's rows stay with the carrier once they are made: the
  // signatures' nearest pairs, or with anchors the evidence spread from
  // them, made beside the signatures' rows (its prior) and then in their
  // place.
  double similarity = 0.0;
  double rows = 0.0;
  if (s.signatures) {
    // A row cannot hold more entries than the range has vertices: 1000 domain vertices, a limit of
    // 30 and a range of 20 give 20000 entries. The 64-bit nd keeps the product from overflowing 32
    // bits.
    const double signature_rows =
        similarity_rows_bytes(nd, nd * std::min(o.neighbours, range.vertex_count));
    similarity = signature_similarity_bytes(domain, range, o, hands);
    rows = signature_rows;
    if (anchors > 0) {
      const anchor_options a = anchor_defaults();
      const double anchor_rows_bytes =
          similarity_rows_bytes(nd, nd * std::min(a.row_entries, range.vertex_count));
      // The anchor stage can need more than the signature stage before it, so the larger of the
      // two counts.
      similarity = std::max(similarity, signature_rows + signature_space_bytes(domain, range, o) +
                                            anchor_similarity_bytes(domain, range, a, hands) +
                                            anchor_rows_bytes);
      rows = anchor_rows_bytes;
    }
  }
  double kept = rows + (anchors > 0 ? anchor_set_bytes(anchors) : 0.0);
  double seeding = 0.0;
  if (needs_candidates(s)) {
    kept += candidate_lists_bytes(domain.vertex_count, range.vertex_count, kCandidates);
    if (s.init_members > 0) {
      // Seeding scratch is counted per hand at work, and no more hands work than there are members
      // to seed.
      seeding = quality_seed_members_bytes(domain.vertex_count, range.vertex_count, kCandidates,
                                           std::min(hands, s.init_members));
    }
  }
  if (polishing(s)) {
    kept += polish_indexes_bytes(domain, range) +
            std::max(1, hands) * polish_workspace_bytes(domain, range);
  }
  // The annealing's chains come after the seeding's scratch is gone.
  const double anneal =
      s.anneal ? quality_anneal_bytes(s.chains, population_size, range.vertex_count, hands) : 0.0;
  return std::max(similarity, kept + std::max(seeding, anneal));
}

}  // namespace kx
