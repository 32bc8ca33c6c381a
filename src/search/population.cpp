// The population: construction, release and small operations.
#include "search/population.h"

#include <cstdio>

#include "base/errors.h"
#include "scoring/alignment_file.h"
#include "scoring/scoring.h"
#include "search/workers.h"

namespace kx {

namespace {
constexpr const char* kPopulationAllocMessage =
    "Error allocating alignment population. Not enough memory?";
}  // namespace

// The members, scratch and records are released by their owners; only the
// workers, which use them, must be ended first.
population::~population() { team.reset(); }

// The population keeps no pointer to the carrier: every round of work is
// handed the carrier it scores with.
std::unique_ptr<population> population_malloc(const carrier& /*c*/, int32_t size,
                                              int32_t elite_count, int32_t generations,
                                              const graph& domain, const graph& range,
                                              int32_t threads, int32_t swapped) {
  const int32_t offspring_count = size - elite_count;
  threads = workers_useful_threads(threads, size, offspring_count);
  std::unique_ptr<population> p = kx_try_alloc(kPopulationAllocMessage, [&] {
    auto q = std::make_unique<population>();
    q->members.resize(static_cast<size_t>(size) + static_cast<size_t>(offspring_count));
    q->spare.resize(static_cast<size_t>(offspring_count));
    q->tensor_spaces.resize(static_cast<size_t>(threads));
    q->compute_spaces.resize(static_cast<size_t>(threads));
    q->best_scores.assign(static_cast<size_t>(generations) + 1, 0.0f);
    q->wheel.running.resize(static_cast<size_t>(size));
    return q;
  });

  for (auto& member : p->members) {
    member = alignment_calloc(domain, range);
    if (!member) kx_quit(1);  // alignment_calloc has said why
    member->swapped = swapped;
  }
  const int32_t degree = p->members[0]->perm->degree;
  // The scoring threads share one plan of what every composite has in
  // common; each record holds only what its own builds write.
  for (auto& space : p->compute_spaces) {
    space = compute_aux_space_malloc(domain, range, p->compute_spaces[0].get());
  }
  for (auto& space : p->tensor_spaces) space = tensor_aux_space_malloc(degree);

  p->size = size;
  p->elite_count = elite_count;
  p->offspring_count = offspring_count;
  p->thread_count = threads;
  p->team = workers_start(threads);
  return p;
}

double population_bytes(const graph& domain, const graph& range, int32_t size, int32_t elite_count,
                        int32_t threads) {
  const double offspring = static_cast<double>(size) - elite_count;
  const double slots = static_cast<double>(size) + offspring;
  threads = workers_useful_threads(threads, size, size - elite_count);
  const double t = threads;
  constexpr double kPointer = sizeof(void*);
  // The record, members, spare, tensor_spaces, compute_spaces and the
  // wheel's running weights.
  const double record =
      sizeof(population) + (slots + offspring + 2 * t) * kPointer + size * sizeof(float);
  return record + slots * alignment_bytes(domain, range) +
         t * tensor_aux_space_bytes(range.vertex_count) +
         compute_aux_space_bytes(domain, range, true) +
         (t - 1) * compute_aux_space_bytes(domain, range, false) + worker_team_bytes(threads);
}

void population_delete(std::unique_ptr<population> p) { p.reset(); }

void population_keep_best(population& p) {
  p.team.reset();
  p.members.resize(1);
  p.members.shrink_to_fit();
  std::vector<std::unique_ptr<alignment>>().swap(p.spare);
  std::vector<std::unique_ptr<tensor_aux_space>>().swap(p.tensor_spaces);
  p.compute_spaces.resize(1);
  p.compute_spaces.shrink_to_fit();
  p.wheel = roulette_wheel{};
  p.size = 1;
  p.elite_count = 1;
  p.offspring_count = 0;
  p.thread_count = 1;
}

void population_seed(population& p, uint64_t seed) {
  p.seeded = true;
  p.seed = seed;
  p.main_stream = stream_for(seed, kx_stream_main, 0);
}

void population_shuffle(population& p, const carrier& c, int32_t first) {
  if (first < 0) first = 0;
  if (first >= p.size) return;
  if (!p.seeded) {
    // The order of these draws is part of what an unseeded run repeats.
    for (int32_t i = first; i < p.size; ++i) {
      alignment& a = *p.members[static_cast<size_t>(i)];
      alignment_randomize(a);
      if (p.anchors != nullptr) anchors_hold(*a.perm, *p.anchors);
      a.computed = 0;
    }
    return;
  }
  if (p.thread_count > 1) {
    // Each slot from its own stream, so any hand may shuffle it; scored at
    // once, while it is in that hand's cache.
    p.team->run(p.size - first, [&](int32_t k, int32_t hand) {
      const int32_t slot = first + k;
      alignment& a = *p.members[static_cast<size_t>(slot)];
      stream s = stream_for(p.seed, kx_stream_shuffle, static_cast<uint64_t>(slot));
      alignment_randomize(a, draw_source{&s});
      if (p.anchors != nullptr) anchors_hold(*a.perm, *p.anchors);
      alignment_compute(a, c, *p.compute_spaces[static_cast<size_t>(hand)]);
    });
    return;
  }
  for (int32_t i = first; i < p.size; ++i) {
    alignment& a = *p.members[static_cast<size_t>(i)];
    stream s = stream_for(p.seed, kx_stream_shuffle, static_cast<uint64_t>(i));
    alignment_randomize(a, draw_source{&s});
    if (p.anchors != nullptr) anchors_hold(*a.perm, *p.anchors);
    a.computed = 0;
  }
}

void population_print(const population& p) {
  const int32_t total = p.size + p.offspring_count;
  for (int32_t i = 0; i < total; ++i) {
    const alignment* a = p.members[static_cast<size_t>(i)].get();
    std::printf("EC %p %d: %d\n", static_cast<const void*>(a), i, a->conserved_edges);
  }
}

void population_save_best(const population& p, const char* path) {
  alignment_write(*p.members[0], path);
}

}  // namespace kx
