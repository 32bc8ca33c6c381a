// Run statistics: the best member's score in every measure, printed on
// standard output and written to a statistics file; and the run summary.
#pragma once

#include <cstdint>
#include <string>

#include "search/population.h"

namespace kx {

/// The values of one statistics entry of an alignment, as the entry prints
/// them (every edge measure, whatever measure was optimised).
struct stats_values {
  float score = 0.0f;
  float node_score = 0.0f;
  float ec = 0.0f;
  float ics = 0.0f;
  float s3 = 0.0f;
  float ds3 = 0.0f;
  float node_correctness = 0.0f;
};
/// The statistics of the scored alignment `a`.
stats_values alignment_stats(const alignment& a);

/// Prints the statistics entry of slot 0 to standard output, then writes it
/// to `path` opened with `mode` ("w" or "a"). Generation -1 is labelled final.
void population_save_best_stats(int32_t generation, const population& p, const char* path,
                                const char* mode);

/// The run summary: "KORVEX has finished running.\n" and the three final
/// messages, filled at the end of run_simulation. Nothing reads it.
extern std::string kx_finalstr;

}  // namespace kx
