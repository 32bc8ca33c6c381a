// Initial members from the node similarity.
#include "quality/seeding.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/errors.h"
#include "base/parallel.h"
#include "base/random.h"
#include "base/stop.h"

namespace kx {

namespace {

/// Uniform integer in 0 .. n-1 (n >= 1) from one draw.
int32_t draw_below(stream& rng, int32_t n) {
  return static_cast<int32_t>(((rng.next() >> 32) * static_cast<uint64_t>(n)) >> 32);
}

/// Uniform float in [0, 1) from one draw.
float draw_unit(stream& rng) { return static_cast<float>(rng.next() >> 40) * (1.0f / 16777216.0f); }

/// Order-preserving bits of a non-negative float (NaN and negative values
/// count as 0).
uint32_t order_bits(float x) {
  if (!(x > 0.0f)) return 0;
  uint32_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

/// The best k entries with a positive score of one sparse row (columns in
/// increasing order), best first, ties to the smaller column; returns how
/// many there are.
int32_t top_of_row(const int32_t* cols, const float* scores, int64_t n, int32_t k, int32_t* col,
                   float* score) {
  int32_t filled = 0;
  for (int64_t e = 0; e < n; ++e) {
    const float x = scores[e];
    if (!(x > 0.0f)) continue;  // no similarity (NaN too): no candidate
    if (filled == k && !(x > score[k - 1])) continue;
    int32_t p = filled < k ? filled++ : k - 1;
    while (p > 0 && x > score[p - 1]) {
      score[p] = score[p - 1];
      col[p] = col[p - 1];
      --p;
    }
    score[p] = x;
    col[p] = cols[e];
  }
  return filled;
}

}  // namespace

void candidate_lists_build(const similarity_rows& s, int32_t k, worker_team& team,
                           candidate_lists& out) {
  const int32_t rows = s.rows;
  const int32_t kk = std::max(0, std::min(k, s.cols));
  out.rows = rows;
  out.cols = s.cols;
  out.k = kk;
  kx_try_alloc("Error allocating candidate lists. Not enough memory?", [&] {
    out.col.assign(static_cast<size_t>(rows) * static_cast<size_t>(kk), -1);
    out.score.assign(static_cast<size_t>(rows) * static_cast<size_t>(kk), 0.0f);
    out.length.assign(static_cast<size_t>(rows), 0);
  });
  if (kk == 0 || rows == 0) return;
  parallel_blocks(team, rows, [&](int64_t first, int64_t last, int32_t) {
    for (int64_t u = first; u < last && !stop_requested(); ++u) {
      const size_t at = static_cast<size_t>(u) * static_cast<size_t>(kk);
      const int64_t b = s.start[static_cast<size_t>(u)];
      out.length[static_cast<size_t>(u)] =
          top_of_row(s.col.data() + b, s.score.data() + b, s.start[static_cast<size_t>(u) + 1] - b,
                     kk, out.col.data() + at, out.score.data() + at);
    }
  });
}

double candidate_lists_bytes(int32_t rows, int32_t cols, int32_t k) {
  const double kk = std::max(0, std::min(k, cols));
  return static_cast<double>(rows) * (kk * (sizeof(int32_t) + sizeof(float)) + sizeof(int32_t));
}

double seeding_workspace_bytes(int32_t rows, int32_t cols, int32_t k) {
  const double kk = std::max(0, std::min(k, cols));
  return static_cast<double>(rows) * kk * sizeof(uint64_t) +
         static_cast<double>(cols) * 2 * sizeof(int32_t) +
         static_cast<double>(rows) * sizeof(int32_t);
}

void seeding_workspace_init(seeding_workspace& w, const candidate_lists& c) {
  // A candidate's position must fit the low 32 bits of its sort key.
  if (static_cast<uint64_t>(c.rows) * static_cast<uint64_t>(c.k) > 0xffffffffULL) {
    kx_error("Too many seeding candidates: %d rows of %d.", c.rows, c.k);
    kx_quit(1);
  }
  kx_try_alloc("Error allocating seeding scratch. Not enough memory?", [&] {
    w.keys.assign(static_cast<size_t>(c.rows) * static_cast<size_t>(c.k), 0);
    w.taken_by.assign(static_cast<size_t>(c.cols), -1);
    w.pool.assign(static_cast<size_t>(c.cols), 0);
    w.waiting.assign(static_cast<size_t>(c.rows), 0);
  });
}

void seed_permutation(permutation& perm, const candidate_lists& c, const carrier& node,
                      const seeding_options& o, seeding_workspace& w, stream& rng) {
  const int32_t nd = c.rows;
  const int32_t nr = c.cols;
  const int32_t k = c.k;
  int32_t* image = perm.values.data();
  int32_t* taken_by = w.taken_by.data();
  for (int32_t v = 0; v < nr; ++v) taken_by[v] = -1;
  for (int32_t u = 0; u < nd; ++u) image[u] = -1;
  if (o.anchors != nullptr) {
    const anchor_set& a = *o.anchors;
    for (size_t i = 0; i < a.domain.size(); ++i) {
      image[a.domain[i]] = a.range[i];
      taken_by[a.range[i]] = a.domain[i];
    }
  }

  // Candidate entries by noisy similarity (high 32 bits), earlier entries
  // first among equals (low 32 bits hold the complemented position).
  uint64_t* keys = w.keys.data();
  int64_t entries = 0;
  for (int32_t u = 0; u < nd; ++u) {
    const int64_t row = static_cast<int64_t>(u) * k;
    for (int64_t p = row; p < row + c.length[static_cast<size_t>(u)]; ++p) {
      float s = c.score[static_cast<size_t>(p)];
      if (o.noise > 0.0f) s = s * (1.0f + o.noise * (2.0f * draw_unit(rng) - 1.0f));
      keys[entries++] = (static_cast<uint64_t>(order_bits(s)) << 32) |
                        static_cast<uint64_t>(0xffffffffu - static_cast<uint32_t>(p));
    }
  }
  std::sort(keys, keys + entries, std::greater<uint64_t>());
  for (int64_t q = 0; q < entries; ++q) {
    const int64_t p = 0xffffffffu - static_cast<uint32_t>(keys[q] & 0xffffffffu);
    const auto u = static_cast<int32_t>(p / k);
    const int32_t v = c.col[static_cast<size_t>(p)];
    if (image[u] < 0 && taken_by[v] < 0) {
      image[u] = v;
      taken_by[v] = u;
    }
  }

  // Leftover domain vertices in random order, each the best of a few draws
  // among the unused range vertices.
  int32_t* pool = w.pool.data();
  int32_t unused = 0;
  for (int32_t v = 0; v < nr; ++v) {
    if (taken_by[v] < 0) pool[unused++] = v;
  }
  int32_t* waiting = w.waiting.data();
  int32_t left = 0;
  for (int32_t u = 0; u < nd; ++u) {
    if (image[u] < 0) waiting[left++] = u;
  }
  for (int32_t i = left - 1; i > 0; --i) std::swap(waiting[i], waiting[draw_below(rng, i + 1)]);
  const int32_t draws = std::max(1, o.fallback_draws);
  for (int32_t i = 0; i < left; ++i) {
    const int32_t u = waiting[i];
    const auto score = [&](int32_t at) {
      return carrier_node_score(node, u, pool[at], static_cast<size_t>(nr));
    };
    int32_t best = draw_below(rng, unused);
    float best_score = score(best);
    for (int32_t d = 1; d < draws; ++d) {
      const int32_t at = draw_below(rng, unused);
      const float at_score = score(at);
      if (at_score > best_score) {
        best = at;
        best_score = at_score;
      }
    }
    image[u] = pool[best];
    taken_by[pool[best]] = u;
    pool[best] = pool[--unused];
  }

  // The tail: the unused range vertices in random order.
  for (int32_t i = unused - 1; i > 0; --i) std::swap(pool[i], pool[draw_below(rng, i + 1)]);
  for (int32_t i = 0; i < unused; ++i) image[nd + i] = pool[i];
}

}  // namespace kx
