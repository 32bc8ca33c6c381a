// The run driver.
#include "search/run.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/measure.h"
#include "base/random.h"
#include "base/text.h"
#include "model/carrier.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/subgraph.h"
#include "search/generation.h"
#include "search/memory.h"
#include "search/ordering.h"
#include "search/population_read.h"
#include "search/progress.h"
#include "search/stats.h"
#include "search/workers.h"

namespace kx {

namespace {

constexpr const char* kPathAllocMessage = "Error allocating output file name. Not enough memory?";

/// The two networks in their roles: the one with fewer vertices is the
/// domain; `swapped` is 1 when that is the second (-H) network.
struct run_networks {
  std::unique_ptr<graph> domain;
  std::unique_ptr<graph> range;
  int32_t swapped = 0;
};

/// Replaces the node score matrix (rows: first network, columns: second) by
/// its transpose, so that it stays indexed domain vertex x range vertex.
void transpose_node_scores(carrier& c, const graph& first, const graph& second) {
  const size_t rows = static_cast<size_t>(first.vertex_count);
  const size_t cols = static_cast<size_t>(second.vertex_count);
  std::vector<float> transposed = kx_try_alloc("Error allocating matrix. Not enough memory?", [&] {
    return std::vector<float>(cols * rows, 0.0f);
  });
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < cols; ++j) transposed[j * rows + i] = c.node_scores[i * cols + j];
  }
  c.node_scores = std::move(transposed);
}

/// Makes the network with fewer vertices the domain, transposing the node
/// matrix when the networks change roles.
run_networks choose_domain(std::unique_ptr<graph> first, std::unique_ptr<graph> second,
                           carrier& c) {
  run_networks n;
  if (first->vertex_count > second->vertex_count) {
    if (c.node_data == 1) transpose_node_scores(c, *first, *second);
    n.domain = std::move(second);
    n.range = std::move(first);
    n.swapped = 1;
  } else {
    n.domain = std::move(first);
    n.range = std::move(second);
  }
  return n;
}

/// The output files under the prefix; paths are composed into strings sized
/// once and reused.
class run_outputs {
 public:
  run_outputs(const char* prefix, const char* measure, int32_t population_size, int32_t generations)
      : prefix_(prefix),
        measure_(measure),
        population_size_(population_size),
        generations_(generations) {
    kx_try_alloc(kPathAllocMessage, [&] {
      format_into(stats_, "%s_stats.txt", prefix_);
      periodic(generations_);
      path_.reserve(path_.size() + 16);
    });
  }

  /// The periodic alignment file of generation i.
  const char* periodic(int32_t i) {
    format_into(path_, "%s_%s_%d_%d_%d.txt", prefix_, measure_, population_size_, generations_, i);
    return path_.c_str();
  }
  const char* stats() const { return stats_.c_str(); }
  /// prefix + suffix, for the final files.
  const std::string& final_path(const char* suffix) {
    kx_try_alloc(kPathAllocMessage, [&] { format_into(path_, "%s%s", prefix_, suffix); });
    return path_;
  }

  /// Writes a final message as it stands (it holds user text, so it is
  /// never used as a format) and appends it to the run summary.
  void final_message(const char* format) {
    kx_try_alloc(kPathAllocMessage, [&] {
      format_into(message_, format, path_.c_str());
      kx_finalstr += message_;
    });
    std::fputs(message_.c_str(), stdout);
  }

 private:
  const char* prefix_;
  const char* measure_;
  int32_t population_size_;
  int32_t generations_;
  std::string path_;
  std::string stats_;
  std::string message_;
};

/// The initial population, scored and ordered: read from the population
/// file when one is given, otherwise random.
std::unique_ptr<population> initial_population(const carrier& c, const run_networks& n,
                                               const char* initial_population_file,
                                               int32_t population_size, int32_t elite_count,
                                               int32_t generations, int32_t threads) {
  if (initial_population_file != nullptr) {
    return population_read(c, population_size, elite_count, generations, *n.domain, *n.range,
                           initial_population_file, threads, n.swapped);
  }
  auto p = population_malloc(c, population_size, elite_count, generations, *n.domain, *n.range,
                             threads, n.swapped);
  for (int32_t i = 0; i < population_size; ++i) {
    alignment_randomize(*p->members[static_cast<size_t>(i)]);
  }
  population_sort(*p, c);
  return p;
}

/// The periodic output of generation i: the best alignment and a
/// statistics entry (a new statistics file at generation 0).
void periodic_output(population& p, run_outputs& out, int32_t i, double elapsed) {
  p.elapsed_time = elapsed;
  alignment_write(*p.members[0], out.periodic(i));
  population_save_best_stats(i, p, out.stats(), i == 0 ? "w" : "a");
}

/// The final statistics, the final alignment and the conserved subgraph,
/// each followed by its message.
void final_outputs(population& p, run_outputs& out, int32_t generations_run, double elapsed) {
  kx_try_alloc(kPathAllocMessage, [] { kx_finalstr = "KORVEX has finished running.\n"; });
  p.elapsed_time = elapsed;
  population_save_best_stats(generations_run, p, out.final_path("_final_stats.txt").c_str(), "w");
  out.final_message("Final alignment statistics saved to %s\n");

  alignment_write(*p.members[0], out.final_path("_final_alignment.txt").c_str());
  out.final_message("Final alignment saved to %s\n");

  const std::string& sif = out.final_path("_final_visualize.sif");
  if (alignment_common_subgraph_write(*p.members[0], sif.c_str(), *p.compute_spaces[0]) != 0) {
    // The writer reports a failed write only through its result.
    std::printf("alignment_common_subgraph_write: Couldn't write file: %s\n", sif.c_str());
    kx_quit(1);
  }
  out.final_message("Common conserved subgraph saved to %s\n");
}

}  // namespace

bool run_converged(const std::vector<float>& best_scores, int32_t i) {
  if (i <= 500) return false;
  const float gain =
      best_scores[static_cast<size_t>(i)] - best_scores[static_cast<size_t>(i - 500)];
  return gain < 0.0001f;  // false for a NaN gain
}

void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads) {
  kx_srand(static_cast<unsigned>(std::time(nullptr)));
  const std::time_t start = std::time(nullptr);
  const auto elapsed = [start] { return static_cast<double>(std::time(nullptr) - start); };

  // Threads beyond the largest round of work would only wait (and take
  // memory); say so once and use no more.
  const int32_t useful =
      workers_useful_threads(number_of_threads, population_size, population_size - elite_count);
  if (useful < number_of_threads) {
    std::fprintf(stderr, "Using %d thread%s: no more can have work with a population of %d.\n",
                 useful, useful == 1 ? "" : "s", population_size);
    number_of_threads = useful;
  }
  std::unique_ptr<graph> first = graph_read(source_graph_file);
  std::unique_ptr<graph> second = graph_read(target_graph_file);
  // A run that cannot fit is refused now rather than killed part-way.
  kx_check_memory(kx_run_memory(*first, *second, population_size, elite_count,
                                number_of_generations, number_of_threads,
                                node_matrix_comparison_file != nullptr));
  std::unique_ptr<carrier> c =
      carrier_create(*first, *second, measure, alpha, node_matrix_comparison_file);
  run_networks n = choose_domain(std::move(first), std::move(second), *c);
  std::unique_ptr<population> p =
      initial_population(*c, n, initial_population_file, population_size, elite_count,
                         number_of_generations, number_of_threads);
  const char* name = measure_name(c->measure);
  run_outputs out(output_file_prefix, name != nullptr ? name : "DS3", population_size,
                  number_of_generations);

  int32_t interval = 0;
  if (output_frequency != 0) {
    interval = number_of_generations / output_frequency;
    p->best_scores[0] = p->members[0]->score;
    periodic_output(*p, out, 0, elapsed());
  }

  int32_t i = 0;
  progress_line progress(number_of_generations);
  if (number_of_generations > 0) {
    for (i = 1;; ++i) {
      population_step_roulette(*p, *c, i);
      p->best_scores[static_cast<size_t>(i)] = p->members[0]->score;
      // The interval is 0 only for a frequency above the number of
      // generations, which the command line refuses; never divide by it.
      if (output_frequency != 0 && interval > 0 && i % interval == 0) {
        progress.clear();
        periodic_output(*p, out, i, elapsed());
      }
      progress.update(i, p->members[0]->score);
      if (i >= number_of_generations) break;
      if (run_converged(p->best_scores, i)) break;
    }
  }
  progress.clear();
  final_outputs(*p, out, i, elapsed());

  carrier_delete(std::move(c));
  graph_delete(std::move(n.domain));
  graph_delete(std::move(n.range));
  population_delete(std::move(p));
}

}  // namespace kx
