// The run driver: one whole run of the search, from the two network files
// to the final outputs under the output prefix.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/params.h"
#include "search/quality.h"

namespace kx {

/// The early stopping rule after generation i: true when i > 500 and the
/// best score has gained less than 0.0001 over the last 500 generations, in
/// single precision (a NaN gain never stops).
bool run_converged(std::span<const float> best_scores, int32_t i);
/// The same rule with its two constants given: true when patience > 0,
/// i > patience and best_scores[i] - best_scores[i - patience] < tolerance,
/// in single precision. A patience of 0 never stops.
bool run_converged(std::span<const float> best_scores, int32_t i, int32_t patience,
                   float tolerance);

/// What a run may do beyond the parameter record; the defaults give the
/// run that run_simulation makes.
struct run_extensions {
  /// The number of members kept unchanged every generation, as the front end
  /// computed it from the population size and the elite fraction.
  int32_t elite_count = 0;
  /// The program's arguments (argv[0] first) and version, for the run record.
  std::vector<std::string> command_line;
  const char* version = "";
  /// --seed: a seeded run draws from streams of this seed instead of the time.
  bool seeded = false;
  uint64_t seed = 0;
  /// --patience and --tolerance: the stopping rule's two constants.
  int32_t patience = 500;
  float tolerance = 0.0001f;
  /// --time-limit in seconds of wall time; 0 for none.
  double time_limit = 0.0;
  /// --progress: plain progress lines on standard error, terminal or not.
  bool progress_lines = false;
  /// --truth: the known correct alignment, or null.
  const char* truth_file = nullptr;
  /// --estimate-memory: read the networks, print the estimate, stop.
  bool estimate_memory = false;
  /// --signatures, --write-similarity, --init, --polish, --polish-every.
  quality_settings quality;
  /// Whether to write <prefix>_run.json; run_simulation's runs do not.
  bool run_record = true;
};

/// One whole run: checks the output location and locks the prefix, reads
/// both networks, searches, writes every output under the prefix and the
/// run record. Returns the exit status: 0 after a run that ended by itself
/// (generations, stopping rule, time limit), 128 + the signal number after
/// an interruption by SIGINT or SIGTERM. Every failure inside ends the
/// process.
int run_search(const korvexparams& params, const run_extensions& ext);

/// One whole run: reads both networks, searches, writes every output under
/// `output_file_prefix`. Every failure inside ends the process.
void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads);

}  // namespace kx
