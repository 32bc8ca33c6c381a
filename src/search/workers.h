// The worker threads of a population: one scoring worker and one crossover
// worker per thread index, each asleep until the main thread hands it its
// fixed share of a generation's work, and told to end before its record
// goes.
#pragma once

#include "model/carrier.h"
#include "search/population.h"

namespace kx {

/// Body of a scoring worker: scores the unscored members of its share of
/// slots 0 .. size-1 at every hand-off, until told to end.
void slice_alignment_compute(compute_slice* slice);
/// Body of a crossover worker: breeds its share of the offspring area at
/// every hand-off, until told to end.
void slice_alignment_tensor(tensor_slice* slice);

/// Sets up the worker records of `p` (thread_count > 1) and starts every
/// worker; a thread the system refuses ends the run.
void workers_start(population& p, const carrier& c);
/// Tells every worker to end and joins it. Safe on a population without
/// workers and on one whose workers have already ended.
void workers_stop(population& p);
/// Hands the scoring of slots 0 .. size-1 to the scoring workers and waits
/// until all have finished.
void workers_score(population& p);
/// Hands the breeding of the offspring area, with the generation's score
/// sum, to the crossover workers and waits until all have finished.
void workers_breed(population& p, float score_sum);

}  // namespace kx
