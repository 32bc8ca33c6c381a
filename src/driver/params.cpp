// The parameter record file.
#include "driver/params.h"

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "base/measure.h"
#include "base/output.h"

namespace kx {

namespace {
// Writes a run's settings as "key = value" text lines, in a fixed order, to a file whose name is
// the output prefix plus "_params.txt". The name is built first, then the file is opened, filled
// and finished, and the result is 1 only when the finish succeeds; a failed open or finish is
// reported and gives 0. Strings that may be null pass through a helper that turns null into "",
// since printing null with %s is undefined.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

int write_simulation_parameters(const korvexparams& params) {
  // A prefix of "out/run" gives "out/run_params.txt"; a null prefix gives plain "_params.txt".
  const std::string file_name = kx_try_alloc(
      "Error allocating space for parameter file name. Not enough memory?",
      [&] { return std::string(text_or_empty(params.output_file_prefix)) + "_params.txt"; });
  output_file out;
  if (!out.open(file_name.c_str(), "w")) {
    kx_error("Error creating parameter file: %s", file_name.c_str());
    return 0;
  }
  std::FILE* const f = out.get();
  std::fprintf(f, "source_graph_file = %s\n", text_or_empty(params.source_graph_file));
  std::fprintf(f, "target_graph_file = %s\n", text_or_empty(params.target_graph_file));
  std::fprintf(f, "output_file_prefix = %s\n", text_or_empty(params.output_file_prefix));
  // This key is left out when there is no such file, while a null graph file or prefix still gets
  // its key with an empty value.
  if (params.initial_population_file != nullptr) {
    std::fprintf(f, "initial_population_file = %s\n", params.initial_population_file);
  }
  if (const char* name = measure_name(params.edge_optimizing_measure)) {
    std::fprintf(f, "edge_optimizing_measure = %s\n", name);
  } else {
    // An unknown code is written as its number, so the key keeps its own line.
    std::fprintf(f, "edge_optimizing_measure = %d\n",
                 static_cast<int>(params.edge_optimizing_measure));
  }
  // Exactly 1 means M and adds the matrix file's key; every other value is written as Z without
  // it.
  if (params.node_optimizing_measure == 1) {
    std::fputs("node_optimizing_measure = M\n", f);
    std::fprintf(f, "node_matrix_comparison_file = %s\n",
                 text_or_empty(params.node_matrix_comparison_file));
  } else {
    std::fputs("node_optimizing_measure = Z\n", f);
  }
  std::fprintf(f, "edge_node_weight = %f\n", static_cast<double>(params.edge_node_weight));
  std::fprintf(f, "population_size = %d\n", static_cast<int>(params.population_size));
  std::fprintf(f, "number_of_generations = %d\n", static_cast<int>(params.number_of_generations));
  std::fprintf(f, "fraction_elite = %f\n", static_cast<double>(params.fraction_elite));
  std::fprintf(f, "output_frequency = %d\n", static_cast<int>(params.output_frequency));
  std::fprintf(f, "number_of_threads = %d\n", static_cast<int>(params.number_of_threads));
  // The prints above do not look at their own results, so success is decided here, once for the
  // whole file.
  if (!out.finish()) {
    kx_error("Error writing parameter file: %s", file_name.c_str());
    return 0;
  }
  return 1;
}

}  // namespace kx
