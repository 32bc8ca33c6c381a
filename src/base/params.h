// The parameter record: a run's settings as the command line gives them,
// and its key = value file.
#pragma once

#include <cstdint>

namespace kx {

/// A run's settings as the command line gives them. The front end fills it
/// and the run driver is called with its values.
struct korvexparams {
  const char* source_graph_file = nullptr;
  const char* target_graph_file = nullptr;
  const char* output_file_prefix = nullptr;
  int32_t population_size = 0;
  int32_t number_of_generations = 0;
  int32_t number_of_threads = 1;
  const char* initial_population_file = nullptr;
  float fraction_elite = 0.5f;
  int32_t output_frequency = 0;
  float edge_node_weight = 1.0f;
  /// 1 when a node comparison data file is used.
  int32_t node_optimizing_measure = 0;
  const char* node_matrix_comparison_file = nullptr;
  int32_t edge_optimizing_measure = 0;  ///< a measure code (base/measure.h)
};

/// Writes prefix + "_params.txt" as key = value lines. 1 when written, 0
/// when the file cannot be created or not every byte reached it. An edge
/// measure code outside 0..3 is written as its number; null texts as "".
/// Kept as interface; the program itself does not call it.
int write_simulation_parameters(const korvexparams& params);

}  // namespace kx
