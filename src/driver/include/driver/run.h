// The command-line run: one whole search, from the two network files to the
// final outputs under the output prefix, composed of the phases of
// driver/search.h and the files of driver/outputs.h and driver/record.h.
#pragma once

#include <cstdint>

#include "driver/params.h"
#include "model/graph.h"

namespace kx {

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
