// The run driver: one whole run of the search, from the two network files
// to the final outputs under the output prefix.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/params.h"
#include "model/graph.h"

namespace kx {

/// The two networks in their roles: the one with fewer vertices is the
/// domain; `swapped` is 1 when that is the second (-H) network.
struct run_networks {
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  int32_t swapped = 0;
};
/// Makes the network with fewer vertices the domain (the first on a tie).
/// The node matrix is already laid out domain x range: carrier_create reads
/// it transposed when the networks change roles.
run_networks choose_domain(std::unique_ptr<graph> first, std::unique_ptr<graph> second);

/// The early stopping rule after generation i: true when i > 500 and the
/// best score has gained less than 0.0001 over the last 500 generations, in
/// single precision (a NaN gain never stops).
bool run_converged(std::span<const float> best_scores, int32_t i);
/// The same rule with its two constants given: true when patience > 0,
/// i > patience and best_scores[i] - best_scores[i - patience] < tolerance,
/// in single precision. A patience of 0 never stops.
bool run_converged(std::span<const float> best_scores, int32_t i, int32_t patience,
                   float tolerance);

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
