// Run statistics: the best member's score in every measure, printed on
// standard output and written to a statistics file; and the run summary.
#pragma once

#include <cstdint>
#include <string>

#include "search/population.h"

namespace kx {

/// Prints the statistics entry of slot 0 to standard output, then writes it
/// to `path` opened with `mode` ("w" or "a"). Generation -1 is labelled final.
void population_save_best_stats(int32_t generation, const population& p, const char* path,
                                const char* mode);

/// The run summary: "KORVEX has finished running.\n" and the three final
/// messages, filled at the end of run_simulation. Nothing reads it.
extern std::string kx_finalstr;

}  // namespace kx
