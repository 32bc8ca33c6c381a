// The quality extensions applied to members of a population.
#include "search/quality_members.h"

#include <algorithm>

#include "base/errors.h"
#include "base/random.h"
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
  kx_try_alloc("Error allocating seeding scratch. Not enough memory?",
               [&] { w.resize(static_cast<size_t>(std::min(p.team->hands(), k))); });
  for (seeding_workspace& s : w) seeding_workspace_init(s, candidates);
  // Member j from its own stream, so any hand may seed it; a hand uses the
  // workspace of its number.
  p.team->run(k, [&](int32_t j, int32_t hand) {
    alignment& a = *p.members[static_cast<size_t>(p.size - 1 - j)];
    seeding_options o;
    // The first seeded member is the plain greedy matching.
    if (j == 0) o.noise = 0.0f;
    stream rng = stream_for(seed, kx_stream_seed_member, static_cast<uint64_t>(j));
    seed_permutation(*a.perm, candidates, c, o, w[static_cast<size_t>(hand) % w.size()], rng);
    a.computed = 0;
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

}  // namespace kx
