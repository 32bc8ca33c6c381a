// Simulated annealing on one alignment.
#include "quality/anneal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/stop.h"

namespace kx {

namespace {

// Samples proposed moves to find a typical loss, turns that into a falling temperature, and walks
// the workspace through accepted moves while recording the best permutation seen. The sampled
// scale feeds the run, and both draw proposals the same way. The workspace ends at the last
// accepted state, which may score below the recorded best.
constexpr double kMinGain = 1e-12;  // smaller score changes are rounding, not gain

void keep_if_better(const polish_workspace& w, anneal_best& best) {
  if (w.score > best.score) {
    std::copy(w.perm, w.perm + w.range->vertex_count, best.perm.begin());
    best.score = w.score;
  }
}

/// Whether moving domain vertex u to range vertex z would change an
/// anchored pair: u is anchored, or z is an anchored vertex's image.
bool changes_anchor(const polish_workspace& w, const anneal_options& o, int32_t u, int32_t z) {
  if (o.anchors == nullptr) return false;
  if (anchor_holds(*o.anchors, u)) return true;
  // A slot at or above the domain's vertex count means no domain vertex maps to z, so no anchor
  // can be displaced.
  const int32_t slot = w.where[static_cast<size_t>(z)];
  return slot < w.domain->vertex_count && anchor_holds(*o.anchors, slot);
}

}  // namespace

double anneal_scale(const polish_workspace& w, const anneal_options& o, stream& rng,
                    std::vector<double>& scratch) {
  scratch.clear();
  const int32_t nd = w.domain->vertex_count;
  if (nd == 0 || w.range->vertex_count < 2 || !std::isfinite(w.score)) return 0.0;
  for (int32_t k = 0; k < o.samples; ++k) {
    const int32_t u = polish_draw_below(rng, nd);
    const int32_t z = polish_propose(w, u, o.p_structural, o.p_candidate, o.candidates, rng);
    polish_move m;
    if (changes_anchor(w, o, u, z) || !polish_move_to(w, u, z, m)) continue;
    const double gain = polish_evaluate(w, m).score - w.score;
    // Only losses are kept, up to the capacity the caller reserved, so this never allocates; with
    // no capacity the scale is 0.
    if (gain < -kMinGain && scratch.size() < scratch.capacity()) scratch.push_back(-gain);
  }
  if (scratch.empty()) return 0.0;
  // The upper median: four losses 1, 2, 3, 4 give index 2, hence 3.
  const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), middle, scratch.end());
  return *middle;
}

double anneal_temperature(const anneal_options& o, double scale, double fraction) {
  // Geometric between the ends: start 1, end 0.01 and fraction 0.5 give 0.1 times scale.
  return scale * o.start * std::pow(o.end / o.start, fraction);
}

int64_t anneal_run(polish_workspace& w, const anneal_options& o, double scale, double from,
                   double to, int64_t moves, double seconds, anneal_best& best, stream& rng) {
  const int32_t nd = w.domain->vertex_count;
  if (nd == 0 || w.range->vertex_count < 2 || moves <= 0) return 0;
  // A zero scale keeps the temperature at 0, so only real gains are taken.
  const double hot = scale > 0.0 ? anneal_temperature(o, scale, from) : 0.0;
  const double cold = scale > 0.0 ? anneal_temperature(o, scale, to) : 0.0;
  double temperature = hot;
  // By moves, the temperature falls by the same factor every move; by
  // time, it is set from the share of the time spent every 64 moves.
  const double factor = scale > 0.0 ? std::pow(cold / hot, 1.0 / static_cast<double>(moves)) : 1.0;
  using clock = std::chrono::steady_clock;
  const clock::time_point started = seconds > 0.0 ? clock::now() : clock::time_point{};
  int64_t made = 0;
  for (; made < moves; ++made) {
    if ((made & 4095) == 4095 && stop_requested()) break;
    if ((made & 31) == 31) keep_if_better(w, best);
    if (seconds > 0.0) {
      if ((made & 63) == 0) {
        const double share =
            std::chrono::duration<double>(clock::now() - started).count() / seconds;
        if (share >= 1.0) break;
        if (scale > 0.0) temperature = hot * std::pow(cold / hot, share);
      }
    } else {
      // Cooling precedes the move, so the last one runs at cold: hot 8, cold 1 and 3 moves give 4,
      // 2, 1.
      temperature *= factor;
    }
    const int32_t u = polish_draw_below(rng, nd);
    const int32_t z = polish_propose(w, u, o.p_structural, o.p_candidate, o.candidates, rng);
    polish_move m;
    // Skipped proposals still count as moves and still cool.
    if (changes_anchor(w, o, u, z) || !polish_move_to(w, u, z, m)) continue;
    const polish_delta d = polish_evaluate(w, m);
    const double gain = d.score - w.score;
    bool take = gain > kMinGain;
    // A zero gain always passes; a loss equal to the temperature passes about 37% of the time.
    if (!take && temperature > 0.0) take = polish_draw_unit(rng) < std::exp(gain / temperature);
    if (take) polish_apply(w, m, d);
  }
  // Catches gains made since the last periodic comparison.
  keep_if_better(w, best);
  return made;
}

}  // namespace kx
