// The worker threads of a population: thread_count - 1 workers asleep until
// the main thread hands out a round of work, every hand (the main thread
// included) taking the next item from one shared counter, and told to end
// before their records go.
#pragma once

#include <cstdint>

#include "model/carrier.h"
#include "search/population.h"

namespace kx {

/// The number of threads that can have work in a population of `size`
/// members and `offspring_count` children per generation: `threads`, but at
/// most the larger of the two (and at least 1). Every round of work has at
/// most that many items, so further threads would only wait.
int32_t workers_useful_threads(int32_t threads, int32_t size, int32_t offspring_count);

/// Starts the thread_count - 1 workers of `p` (thread_count > 1); a thread
/// the system refuses ends the run.
void workers_start(population& p, const carrier& c);
/// Tells every worker to end and joins it. Safe on a population without
/// workers and on one whose workers have already ended.
void workers_stop(population& p);
/// Scores the unscored members of slots 0 .. size-1 on the workers and the
/// calling thread; returns when all are scored. No hand-off when every
/// member is already scored.
void workers_score(population& p, const carrier& c);
/// Seeded mode: shuffles slots first .. size-1, each from its own stream,
/// and scores them, on the workers and the calling thread.
void workers_shuffle(population& p, const carrier& c, int32_t first);
/// Breeds every child of the offspring area from p.wheel (prepared for this
/// generation) and scores it, on the workers and the calling thread. Seeded:
/// child k draws from stream_for(p.seed, generation, k). Unseeded: each
/// child draws from the process-wide generator, first parent, second
/// parent, crossover (the draws of different children may interleave).
void workers_breed(population& p, const carrier& c, int32_t generation);

}  // namespace kx
