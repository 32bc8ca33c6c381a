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

void quality_seed_members(population& p, const carrier& c, const candidate_lists& candidates,
                          int32_t count, uint64_t seed) {
  const int32_t k = std::min(count, p.size);
  if (k <= 0) return;
  seeding_workspace w;
  seeding_workspace_init(w, candidates);
  // On a stop request the members not yet seeded stay as they are.
  for (int32_t j = 0; j < k && !stop_requested(); ++j) {
    alignment& a = *p.members[static_cast<size_t>(p.size - 1 - j)];
    seeding_options o;
    o.anchors = p.anchors;
    // The first seeded member is the plain greedy matching.
    if (j == 0) o.noise = 0.0f;
    stream rng = stream_for(seed, kx_stream_seed_member, static_cast<uint64_t>(j));
    seed_permutation(*a.perm, candidates, c.node_scores.data(), o, w, rng);
    a.computed = 0;
  }
  population_sort(p, c);
}

void quality_polish_members(population& p, const carrier& c,
                            std::span<const std::unique_ptr<polish_workspace>> workspaces,
                            const candidate_lists* candidates, int32_t count, int64_t round,
                            uint64_t seed) {
  count = std::min(count, p.size);
  if (count <= 0 || workspaces.empty()) return;
  KX_CHECK(workspaces.size() >= static_cast<size_t>(p.team->hands()));
  polish_options o;
  o.candidates = candidates;
  o.anchors = p.anchors;
  // Each member from its own stream, so any hand may polish it.
  p.team->run(count, [&](int32_t slot, int32_t hand) {
    // After a stop request, members not yet begun are left as they are.
    if (stop_requested()) return;
    stream rng = stream_for(seed, kx_stream_polish(round), static_cast<uint64_t>(slot));
    alignment_polish(*p.members[static_cast<size_t>(slot)], c,
                     *p.compute_spaces[static_cast<size_t>(hand)],
                     *workspaces[static_cast<size_t>(hand)], rng, o);
  });
  population_sort(p, c);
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
