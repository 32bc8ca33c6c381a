// The quality extensions applied to members of a population.
#include "search/quality_members.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "base/stop.h"
#include "search/ordering.h"

namespace kx {

namespace {

/// What an evaluation of the polish costs against scoring one alignment,
/// per unit of the counts below: measured on infectious, high school 2013,
/// hospital ward and generated pairs of 300 to 100,000 vertices (one
/// thread), the time of a scoring over that of an evaluation was 0.10 to
/// 0.31 times scoring_work / evaluation_work; the smallest keeps the polish
/// within what the generations cost.
constexpr double kEvaluationsPerScoringUnit = 0.10;
/// The smallest number of shares the budget of an elite polish round is
/// cut into, one per member (see quality_polish_members).
constexpr int32_t kMemberShares = 8;

struct network_counts {
  double vertices = 0;
  double edges = 0;
  double intervals = 0;
};

network_counts counts_of(const graph& g) {
  network_counts c;
  c.vertices = g.vertex_count;
  c.edges = static_cast<double>(g.edge_count);
  for (const dymatelt& e : g.adjacency.values) c.intervals += e.len;
  return c;
}

}  // namespace

void quality_seed_members(population& p, const carrier& c, const candidate_lists& candidates,
                          int32_t count, uint64_t seed) {
  const int32_t k = std::min(count, p.size);
  if (k <= 0) return;
  std::vector<seeding_workspace> w;
  const int32_t lanes = std::min(p.team->hands(), k);
  kx_try_alloc("Error allocating seeding scratch. Not enough memory?",
               [&] { w.resize(static_cast<size_t>(lanes)); });
  for (seeding_workspace& s : w) seeding_workspace_init(s, candidates);
  // Member j from its own stream, so any lane may seed it; lane l seeds
  // members l, l + lanes, ... in its own workspace (a hand number would not
  // do: any hand may take any lane, and there may be more hands than
  // workspaces).
  p.team->run(lanes, [&](int32_t lane, int32_t) {
    seeding_workspace& ws = w[static_cast<size_t>(lane)];
    // On a stop request the members not yet seeded stay as they are.
    for (int32_t j = lane; j < k && !stop_requested(); j += lanes) {
      alignment& a = *p.members[static_cast<size_t>(p.size - 1 - j)];
      seeding_options o;
      o.anchors = p.anchors;
      // The first seeded member is the plain greedy matching.
      if (j == 0) o.noise = 0.0f;
      stream rng = stream_for(seed, kx_stream_seed_member, static_cast<uint64_t>(j));
      seed_permutation(*a.perm, candidates, c, o, ws, rng);
      a.computed = 0;
    }
  });
  population_sort(p, c);
}

double quality_seed_members_bytes(int32_t rows, int32_t cols, int32_t k, int32_t hands) {
  return std::max(1, hands) * (sizeof(seeding_workspace) + seeding_workspace_bytes(rows, cols, k));
}

uint64_t alignment_fingerprint(const alignment& a) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  const int32_t* image = a.perm->values.data();
  for (int32_t u = 0; u < a.domain->vertex_count; ++u) {
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(image[u])) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
  }
  return h;
}

int64_t elite_polish_budget(const graph& domain, const graph& range, int32_t offspring,
                            int32_t generations) {
  const network_counts d = counts_of(domain);
  const network_counts r = counts_of(range);
  // Scoring reads every range vertex, both networks' edges and their
  // contact lists; an evaluation reads the neighbours of the four vertices
  // of a move (their degrees) and their contact lists.
  const double scoring = r.vertices + d.edges + r.edges + d.intervals + r.intervals;
  const double degrees = (d.vertices > 0 ? 2 * d.edges / d.vertices : 0.0) +
                         (r.vertices > 0 ? 2 * r.edges / r.vertices : 0.0);
  const double lists =
      d.edges + r.edges > 0 ? (d.intervals + r.intervals) / (d.edges + r.edges) : 0;
  const double evaluation = 4 * std::max(1.0, degrees) * (1 + lists);
  const double budget = kEvaluationsPerScoringUnit * scoring / evaluation * std::max(0, offspring) *
                        std::max(0, generations);
  return static_cast<int64_t>(std::min(budget, 4.0e18));
}

int32_t quality_polish_members(population& p, const carrier& c,
                               std::span<const std::unique_ptr<polish_workspace>> workspaces,
                               const polish_options& o, int32_t count, int64_t budget,
                               int64_t round, uint64_t seed, polish_memory& memory) {
  count = std::min(count, p.size);
  if (count <= 0 || workspaces.empty()) return 0;
  KX_CHECK(workspaces.size() >= static_cast<size_t>(p.team->hands()));
  // The members to polish, best first: none the polish has taken to an
  // optimum already, each mapping once.
  std::vector<int32_t> slots;
  std::vector<uint64_t> prints;
  kx_try_alloc("Error allocating polish workspace. Not enough memory?", [&] {
    slots.reserve(static_cast<size_t>(count));
    prints.reserve(static_cast<size_t>(count));
  });
  for (int32_t slot = 0; slot < count; ++slot) {
    const uint64_t f = alignment_fingerprint(*p.members[static_cast<size_t>(slot)]);
    if (std::find(memory.optima.begin(), memory.optima.end(), f) != memory.optima.end()) continue;
    if (std::find(prints.begin(), prints.end(), f) != prints.end()) continue;
    slots.push_back(slot);
    prints.push_back(f);
  }
  if (slots.empty()) return 0;
  polish_options own = o;
  own.anchors = p.anchors;
  auto members = static_cast<int32_t>(slots.size());
  if (budget > 0) {
    // Every member gets the full passes it needs to settle, as far as the
    // budget goes; at least one member gets what there is.
    const int32_t per_vertex = std::max(0, o.scan) + std::max(0, o.votes) + std::max(0, o.tries);
    const double member = static_cast<double>(std::max(1, o.full_passes)) *
                          std::max(1, p.members[0]->domain->vertex_count) * std::max(1, per_vertex);
    members = static_cast<int32_t>(
        std::clamp(static_cast<double>(budget) / member, 1.0, static_cast<double>(members)));
    // Few members leave hands idle while they are polished: each then gets
    // at most an eighth of the budget, so that on up to eight hands the
    // round takes no longer than the generations, which keep every hand
    // busy. (A fixed share, not the hands at hand: seeded runs must polish
    // alike at every thread count.)
    own.max_evaluations = std::max<int64_t>(1, budget / std::max(members, kMemberShares));
  }
  std::vector<uint8_t> settled;
  kx_try_alloc("Error allocating polish workspace. Not enough memory?",
               [&] { settled.assign(static_cast<size_t>(members), 0); });
  // Each member from its own stream, so any hand may polish it.
  p.team->run(members, [&](int32_t j, int32_t hand) {
    // After a stop request, members not yet begun are left as they are
    // (and not settled).
    if (stop_requested()) return;
    const int32_t slot = slots[static_cast<size_t>(j)];
    stream rng = stream_for(seed, kx_stream_polish(round), static_cast<uint64_t>(slot));
    polish_workspace& w = *workspaces[static_cast<size_t>(hand)];
    alignment_polish(*p.members[static_cast<size_t>(slot)], c,
                     *p.compute_spaces[static_cast<size_t>(hand)], w, rng, own);
    settled[static_cast<size_t>(j)] = w.report.exhausted == 0 ? 1 : 0;
  });
  for (int32_t j = 0; j < members; ++j) {
    if (settled[static_cast<size_t>(j)] == 0) continue;
    const alignment& a = *p.members[static_cast<size_t>(slots[static_cast<size_t>(j)])];
    kx_try_alloc("Error allocating polish workspace. Not enough memory?",
                 [&] { memory.optima.push_back(alignment_fingerprint(a)); });
  }
  population_sort(p, c);
  return members;
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/// One chain: its stream, scale and best state.
struct anneal_chain {
  stream rng;
  double scale = 0.0;
  anneal_best best;
  double current = 0.0;  ///< the score of its state after the last stretch
  int64_t made = 0;      ///< the moves of its last stretch
};

}  // namespace

double quality_anneal_bytes(int32_t chains, int32_t population_size, int32_t range_vertices,
                            int32_t hands) {
  const double k = std::min(chains, population_size);
  if (k <= 0) return 0.0;
  return k * (sizeof(anneal_chain) + static_cast<double>(range_vertices) * sizeof(int32_t)) +
         hands * (sizeof(std::vector<double>) + anneal_options{}.samples * sizeof(double)) +
         k * sizeof(int32_t);
}

void quality_anneal_members(population& p, const carrier& c,
                            std::span<const std::unique_ptr<polish_workspace>> workspaces,
                            const candidate_lists* candidates, const anneal_plan& plan,
                            uint64_t seed, anneal_report& report) {
  report = anneal_report{};
  const int32_t k = std::min(plan.chains, p.size);
  const int32_t hands = p.team->hands();
  if (k <= 0 || workspaces.size() < static_cast<size_t>(hands)) return;
  report.chains = k;
  report.score_before = p.members[0]->score;
  const auto n = static_cast<size_t>(p.members[0]->range->vertex_count);
  anneal_options o;
  o.candidates = candidates;
  o.anchors = p.anchors;
  std::vector<anneal_chain> chains;
  std::vector<std::vector<double>> scratch;
  std::vector<int32_t> order;
  kx_try_alloc("Error allocating annealing chains. Not enough memory?", [&] {
    chains.resize(static_cast<size_t>(k));
    for (anneal_chain& ch : chains) ch.best.perm.assign(n, 0);
    scratch.resize(static_cast<size_t>(hands));
    for (std::vector<double>& s : scratch) s.reserve(static_cast<size_t>(o.samples));
    order.resize(static_cast<size_t>(k));
  });
  const auto bind = [&](int32_t chain, int32_t hand) -> polish_workspace& {
    polish_workspace& w = *workspaces[static_cast<size_t>(hand)];
    polish_begin(w, *p.members[static_cast<size_t>(chain)], c);
    return w;
  };

  // Each chain's start and scale.
  const auto started = std::chrono::steady_clock::now();
  p.team->run(k, [&](int32_t i, int32_t hand) {
    anneal_chain& ch = chains[static_cast<size_t>(i)];
    ch.rng = stream_for(seed, kx_stream_anneal, static_cast<uint64_t>(i));
    // The scale is the typical loss of a move from a local optimum, the
    // state the chain starts from: the same at the polished best member
    // and at a random member polished here.
    polish_options po;
    po.candidates = candidates;
    po.anchors = p.anchors;
    alignment_polish(*p.members[static_cast<size_t>(i)], c,
                     *p.compute_spaces[static_cast<size_t>(hand)],
                     *workspaces[static_cast<size_t>(hand)], ch.rng, po);
    polish_workspace& w = bind(i, hand);
    std::copy(w.perm, w.perm + n, ch.best.perm.begin());
    ch.best.score = w.score;
    ch.scale = anneal_scale(w, o, ch.rng, scratch[static_cast<size_t>(hand)]);
  });
  // By moves: stretches of equal numbers of moves. By time: stretches of
  // equal shares of the time left, each chain's share of a stretch cut by
  // the number of waves in which the hands take the chains.
  const bool by_time = plan.moves <= 0;
  report.moves = by_time ? 0 : plan.moves;
  const int32_t stretches = std::max(plan.stretches, 1);
  const int32_t waves = (k + hands - 1) / hands;
  for (int32_t s = 0; s < stretches && !stop_requested(); ++s) {
    int64_t length = report.moves * (s + 1) / stretches - report.moves * s / stretches;
    double slice = 0.0;
    if (by_time) {
      slice = (plan.seconds - seconds_since(started)) / static_cast<double>(stretches - s) /
              static_cast<double>(waves);
      if (slice <= 0.0) break;
      length = std::numeric_limits<int64_t>::max();
    }
    p.team->run(k, [&](int32_t i, int32_t hand) {
      anneal_chain& ch = chains[static_cast<size_t>(i)];
      polish_workspace& w = bind(i, hand);
      ch.made = anneal_run(w, o, ch.scale, static_cast<double>(s) / stretches,
                           static_cast<double>(s + 1) / stretches, length, slice, ch.best, ch.rng);
      // A score that is not a number ranks below every other.
      ch.current = std::isnan(w.score) ? -std::numeric_limits<double>::infinity() : w.score;
    });
    report.moves_made += chains[0].made;
    if (s + 1 < stretches && k > 1) {
      // The lower half takes up the states of the upper half, best first
      // (the middle chain of an odd number keeps its own).
      for (int32_t i = 0; i < k; ++i) order[static_cast<size_t>(i)] = i;
      // Best first, ties by chain number (std::sort needs no buffer).
      std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const double x = chains[static_cast<size_t>(a)].current;
        const double y = chains[static_cast<size_t>(b)].current;
        return x > y || (x == y && a < b);
      });
      const int32_t keep = k - k / 2;
      for (int32_t r = keep; r < k; ++r) {
        const alignment& from =
            *p.members[static_cast<size_t>(order[static_cast<size_t>(r - keep)])];
        alignment& to = *p.members[static_cast<size_t>(order[static_cast<size_t>(r)])];
        std::copy(from.perm->values.begin(), from.perm->values.end(), to.perm->values.begin());
      }
    }
  }
  for (int32_t i = 0; i < k; ++i) {
    alignment& a = *p.members[static_cast<size_t>(i)];
    const anneal_chain& ch = chains[static_cast<size_t>(i)];
    std::copy(ch.best.perm.begin(), ch.best.perm.end(), a.perm->values.begin());
    a.computed = 0;
  }
  population_sort(p, c);
  report.score_after = p.members[0]->score;
}

}  // namespace kx
