// The genetic search: run driver, population, ordering, generation step,
// worker threads, initial population from files and run statistics.
#pragma once

#include <cstdint>

/// One whole run: reads both networks, searches, writes every output under
/// `output_file_prefix`. Every failure inside ends the process.
void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads);
