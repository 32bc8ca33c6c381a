// The worker team of a population: thread_count - 1 workers beside the main
// thread, started with the population and ended before its records go. The
// workers run the jobs that the ordering, the shuffle and the generation
// step hand them (base/parallel.h); they know nothing of scoring or
// breeding.
#pragma once

#include <cstdint>
#include <memory>

#include "base/parallel.h"

namespace kx {

/// The number of threads that can have work in a population of `size`
/// members and `offspring_count` children per generation: `threads`, but at
/// most the larger of the two (and at least 1). Every round of work has at
/// most that many items, so further threads would only wait.
int32_t workers_useful_threads(int32_t threads, int32_t size, int32_t offspring_count);

/// The team of a population with `threads` hands (the main thread and
/// threads - 1 workers); a thread the system refuses ends the run. Each
/// worker reseeds the process-wide generator as it starts, as unseeded
/// multi-threaded runs always have.
std::unique_ptr<worker_team> workers_start(int32_t threads);

}  // namespace kx
