// The parameter record: a run's settings as the command line gives them,
// and its key = value file; and the settings of the extensions beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/quality_setup.h"
#include "model/graph_read.h"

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
/// The program does not call it.
int write_simulation_parameters(const korvexparams& params);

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
  /// --anchors: known pairs held fixed in every member, or null.
  const char* anchors_file = nullptr;
  /// --estimate-memory: read the networks, print the estimate, stop.
  bool estimate_memory = false;
  /// --signatures, --write-similarity, --init, --polish, --polish-every.
  quality_settings quality;
  /// Whether to write <prefix>_run.json; run_simulation's runs do not.
  bool run_record = true;
  /// --format, --format-G, --format-H, --window, --columns, --time-shift
  /// (the second network's) and --align-clocks: how the networks are read.
  pair_options networks;
  /// --write-conserved: every conserved contact of the final alignment as
  /// CSV, or null.
  const char* write_conserved = nullptr;
  /// --write-pairs: the final alignment's pairs as CSV, or null.
  const char* write_pairs = nullptr;
};

}  // namespace kx
