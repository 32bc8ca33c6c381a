// One search on two networks held in memory, composed of the driver's
// phases (driver/search.h), with its progress reported to Python and its
// result kept for Python.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "driver/params.h"
#include "driver/record.h"
#include "driver/search.h"
#include "model/graph_read.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "search/stats.h"

namespace kx::python {

/// Node similarity as the package hands it over: a node data file, or
/// triples given in memory, or nothing.
struct node_data_given {
  std::string path;
  bool file = false;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<double> scores;
  bool triples = false;
  bool present() const { return file || triples; }
};
node_data_given node_data_from(const pybind11::object& given);

/// The scoring context of two finished networks in their roles: the node
/// data laid out domain x range, held in `form`.
std::unique_ptr<carrier> make_carrier(const network_pair& pair, const network_roles& roles,
                                      int32_t measure, float alpha, const node_data_given& d,
                                      int32_t threads = 1, node_form form = node_form::dense);

/// What align() was asked, in the program's records.
struct search_request {
  korvexparams params;
  run_extensions ext;
  std::string measure;
  bool alpha_given = false;
  node_data_given node_data;
  /// The known correct alignment: a file, or pairs given in memory.
  std::string truth_file;
  std::vector<std::string> truth_first;
  std::vector<std::string> truth_second;
  bool has_truth = false;
  /// Known pairs held fixed (--anchors): a file, or pairs given in memory.
  std::string anchors_file;
  std::vector<std::string> anchors_first;
  std::vector<std::string> anchors_second;
  bool has_anchors = false;
  /// Called with (generation, best score, elapsed seconds) after every
  /// generation, or None.
  pybind11::object progress;
  /// Called with the same values every few seconds once the run is long,
  /// when `progress` is None: the package's plain progress line.
  pybind11::object printer;
  /// Whether SIGINT is to stop the search (only the main thread may take it).
  bool catch_interrupt = true;
};

/// Everything a finished search leaves: the networks, their roles, the
/// scoring context and the search's state (the final population), and what
/// the run record says.
struct align_run {
  network_pair networks;
  network_roles roles;
  std::unique_ptr<carrier> scoring;
  search_settings settings;
  anchor_set anchors;  ///< held by every member; settings.anchors points here
  search_state state;
  korvexparams params;
  run_extensions ext;
  run_state record;
  std::string measure;
  std::time_t start = 0;           ///< the start, in whole seconds, as the statistics count
  std::vector<float> best_scores;  ///< generations_run + 1 values
  stats_values stats;
  double elapsed = 0.0;  ///< whole seconds, as the statistics give them
  bool interrupted = false;
};

/// Runs one search on `g` and `h`.
std::unique_ptr<align_run> run_search_on(const network_text& g, const network_text& h,
                                         search_request& request);

/// Writes the program's final files and run record under `prefix`.
void write_result(align_run& r, const std::string& prefix);

}  // namespace kx::python
