// The run driver.
#include "search/run.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/files.h"
#include "base/json.h"
#include "base/measure.h"
#include "base/random.h"
#include "base/text.h"
#include "model/carrier.h"
#include "model/graph_read.h"
#include "scoring/alignment_file.h"
#include "scoring/subgraph.h"
#include "scoring/truth.h"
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

/// Makes the network with fewer vertices the domain. The node matrix is
/// already laid out domain x range: carrier_create reads it transposed when
/// the networks change roles.
run_networks choose_domain(std::unique_ptr<graph> first, std::unique_ptr<graph> second) {
  run_networks n;
  if (first->vertex_count > second->vertex_count) {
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
  /// prefix + suffix, for the final files and the run record.
  std::string final_path(const char* suffix) const {
    return kx_try_alloc(kPathAllocMessage, [&] {
      std::string path;
      format_into(path, "%s%s", prefix_, suffix);
      return path;
    });
  }

  /// Writes a final message as it stands (it holds user text, so it is
  /// never used as a format) and appends it to the run summary.
  void final_message(const char* format, const std::string& path) {
    kx_try_alloc(kPathAllocMessage, [&] {
      format_into(message_, format, path.c_str());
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
/// file when one is given, otherwise random. `seed` is null for an unseeded
/// run.
std::unique_ptr<population> initial_population(const carrier& c, const run_networks& n,
                                               const char* initial_population_file,
                                               int32_t population_size, int32_t elite_count,
                                               int32_t generations, int32_t threads,
                                               const uint64_t* seed) {
  if (initial_population_file != nullptr) {
    if (seed != nullptr) {
      return population_read(c, population_size, elite_count, generations, *n.domain, *n.range,
                             initial_population_file, threads, n.swapped, *seed);
    }
    return population_read(c, population_size, elite_count, generations, *n.domain, *n.range,
                           initial_population_file, threads, n.swapped);
  }
  auto p = population_malloc(c, population_size, elite_count, generations, *n.domain, *n.range,
                             threads, n.swapped);
  // Seeded mode is switched on before anything is drawn: every draw then
  // comes from streams of the seed, whatever the thread count.
  if (seed != nullptr) population_seed(*p, *seed);
  population_shuffle(*p, c);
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
/// replaced together: all three are written under temporary names, then
/// renamed into place, then announced, so that a failure in any of them
/// leaves the three files of an earlier run as they were.
void final_outputs(population& p, run_outputs& out, int32_t generations_run, double elapsed) {
  kx_try_alloc(kPathAllocMessage, [] { kx_finalstr = "KORVEX has finished running.\n"; });
  p.elapsed_time = elapsed;
  const std::string stats = out.final_path("_final_stats.txt");
  const std::string aligned = out.final_path("_final_alignment.txt");
  const std::string sif = out.final_path("_final_visualize.sif");
  output_batch batch;
  population_save_best_stats(generations_run, p, stats.c_str(), "w");
  alignment_write(*p.members[0], aligned.c_str());
  if (alignment_common_subgraph_write(*p.members[0], sif.c_str(), *p.compute_spaces[0]) != 0) {
    // The writer reports a failed write only through its result.
    std::fprintf(stderr, "alignment_common_subgraph_write: Couldn't write file: %s\n", sif.c_str());
    kx_quit(1);
  }
  if (!batch.commit()) {
    kx_error("Couldn't replace file: %s", batch.failed_path().c_str());
    kx_quit(1);
  }
  out.final_message("Final alignment statistics saved to %s\n", stats);
  out.final_message("Final alignment saved to %s\n", aligned);
  out.final_message("Common conserved subgraph saved to %s\n", sif);
}

// --- interruption ---------------------------------------------------------

/// The first SIGINT or SIGTERM of the run, or 0. The handler only records
/// it; the generation loop ends after the generation under way.
volatile std::sig_atomic_t interrupt_signal = 0;

extern "C" void on_interrupt(int signal_number) {
  if (interrupt_signal != 0) {
    // A second signal ends the process at once, as the default action does.
    // Every finished output file is complete, since each was renamed into
    // place whole.
    output_lock_abandon();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  interrupt_signal = signal_number;
}

/// Catches SIGINT and SIGTERM for the time of a run; restores the earlier
/// handlers when it goes.
class interrupt_scope {
 public:
  interrupt_scope() {
    interrupt_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~interrupt_scope() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// --- the run record -------------------------------------------------------

enum class end_reason { generations, stopping_rule, time_limit, interrupted };

const char* end_reason_name(end_reason r) {
  switch (r) {
    case end_reason::generations: return "generations";
    case end_reason::stopping_rule: return "stopping-rule";
    case end_reason::time_limit: return "time-limit";
    case end_reason::interrupted: return "interrupted";
  }
  return "generations";
}

/// What the run record says besides the options.
struct run_state {
  uint64_t seed = 0;
  int32_t generations_run = 0;
  end_reason reason = end_reason::generations;
  double wall_seconds = 0.0;
  double truth_correctness = std::nan("");
};

/// Writes <prefix>_run.json whole (under a temporary name, then renamed).
void write_run_record(const run_extensions& ext, const korvexparams& params, const population& p,
                      const run_state& state, const std::string& path) {
  std::string json;
  kx_try_alloc("Error allocating run record. Not enough memory?", [&] {
    json.reserve(512 + 16 * static_cast<size_t>(state.generations_run + 1));
    json += '{';
    json_key(json, "program", true);
    json_string(json, "korvex");
    json_key(json, "version");
    json_string(json, ext.version);
    json_key(json, "command_line");
    json += '[';
    for (size_t k = 0; k < ext.command_line.size(); ++k) {
      if (k > 0) json += ", ";
      json_string(json, ext.command_line[k]);
    }
    json += ']';
    json_key(json, "seed");
    json_unsigned(json, state.seed);
    json_key(json, "seeded");
    json_bool(json, ext.seeded);
    json_key(json, "threads");
    json_integer(json, params.number_of_threads);
    json_key(json, "population_size");
    json_integer(json, params.population_size);
    json_key(json, "elite_count");
    json_integer(json, ext.elite_count);
    json_key(json, "generations_asked");
    json_integer(json, params.number_of_generations);
    json_key(json, "generations_run");
    json_integer(json, state.generations_run);
    json_key(json, "end_reason");
    json_string(json, end_reason_name(state.reason));
    json_key(json, "wall_time_seconds");
    json_number(json, state.wall_seconds);
    json_key(json, "truth_correctness");
    json_number(json, state.truth_correctness);  // null without --truth
    json_key(json, "best_scores");
    json += '[';
    for (int32_t g = 0; g <= state.generations_run; ++g) {
      if (g > 0) json += ", ";
      json_number(json, static_cast<double>(p.best_scores[static_cast<size_t>(g)]));
    }
    json += "]}\n";
  });
  output_file out;
  output_open_or_quit(out, "run_record_write", path.c_str(), "w");
  std::fputs(json.c_str(), out.get());
  output_finish_or_quit(out, "run_record_write", path.c_str());
}

/// The length of the longest file name suffix a run writes after its
/// prefix, for the check of the output location.
size_t longest_suffix(const char* measure, int32_t population_size, int32_t generations) {
  const int periodic = std::snprintf(nullptr, 0, "_%s_%d_%d_%d.txt", measure, population_size,
                                     generations, generations);
  const size_t fixed = std::strlen("_final_visualize.sif");
  return periodic > 0 && static_cast<size_t>(periodic) > fixed ? static_cast<size_t>(periodic)
                                                               : fixed;
}

}  // namespace

bool run_converged(std::span<const float> best_scores, int32_t i) {
  return run_converged(best_scores, i, 500, 0.0001f);
}

bool run_converged(std::span<const float> best_scores, int32_t i, int32_t patience,
                   float tolerance) {
  if (patience <= 0 || i <= patience) return false;
  const float gain =
      best_scores[static_cast<size_t>(i)] - best_scores[static_cast<size_t>(i - patience)];
  return gain < tolerance;  // false for a NaN gain
}

namespace {

/// Checks, before any input is read, that output files can be created under
/// the prefix, and takes the prefix's lock for the whole run, so that a long
/// search is never lost to a missing directory at the end and two runs never
/// write into one prefix. Failure ends the run with a one-line message.
void claim_output_prefix(const char* prefix, const char* measure, int32_t population_size,
                         int32_t generations) {
  const size_t suffix = longest_suffix(measure, population_size, generations);
  if (!output_location_ok(prefix, suffix)) {
    kx_error("Cannot create output files with the prefix %s: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
  const int locked = output_lock_take(prefix);
  if (locked == 0) {
    kx_error("Another korvex run is writing files with the prefix %s (lock file %s.lock).", prefix,
             prefix);
    kx_quit(1);
  }
  if (locked < 0) {
    kx_error("Cannot create the lock file %s.lock: %s", prefix, std::strerror(errno));
    kx_quit(1);
  }
}

/// Threads beyond the largest round of work would only wait (and take
/// memory): says so once and returns how many to use.
int32_t useful_threads(int32_t threads, int32_t population_size, int32_t elite_count) {
  const int32_t useful =
      workers_useful_threads(threads, population_size, population_size - elite_count);
  if (useful < threads) {
    std::fprintf(stderr, "Using %d thread%s: no more can have work with a population of %d.\n",
                 useful, useful == 1 ? "" : "s", population_size);
  }
  return useful;
}

/// Why the run should end after generation i other than by reaching -n:
/// an interruption, the stopping rule or the time limit; `generations` when
/// it goes on.
end_reason early_end(const population& p, int32_t i, const run_extensions& ext,
                     double wall_seconds) {
  if (interrupt_signal != 0) return end_reason::interrupted;
  if (run_converged(p.best_scores, i, ext.patience, ext.tolerance)) {
    return end_reason::stopping_rule;
  }
  if (ext.time_limit > 0.0 && wall_seconds >= ext.time_limit) return end_reason::time_limit;
  return end_reason::generations;
}

/// The one line on standard error that says why a run ended early.
void report_early_end(end_reason reason, int32_t i, const run_extensions& ext) {
  switch (reason) {
    case end_reason::generations: break;
    case end_reason::stopping_rule:
      std::fprintf(stderr,
                   "Stopped at generation %d: the best score rose by less than %g over %d "
                   "generations.\n",
                   i, static_cast<double>(ext.tolerance), ext.patience);
      break;
    case end_reason::time_limit:
      std::fprintf(stderr, "Stopped at generation %d: the time limit of %g seconds was reached.\n",
                   i, ext.time_limit);
      break;
    case end_reason::interrupted:
      std::fprintf(stderr, "Stopped at generation %d: interrupted by %s.\n", i,
                   interrupt_signal == SIGTERM ? "SIGTERM" : "SIGINT");
      break;
  }
}

}  // namespace

int run_search(const korvexparams& params, const run_extensions& ext) {
  const char* const source_graph_file = params.source_graph_file;
  const char* const target_graph_file = params.target_graph_file;
  const char* const initial_population_file = params.initial_population_file;
  const char* const output_file_prefix = params.output_file_prefix;
  const int32_t measure = params.edge_optimizing_measure;
  const float alpha = params.edge_node_weight;
  const int32_t population_size = params.population_size;
  const int32_t elite_count = ext.elite_count;
  const int32_t number_of_generations = params.number_of_generations;
  const int32_t output_frequency = params.output_frequency;
  const char* const node_matrix_comparison_file = params.node_matrix_comparison_file;

  const auto wall_start = std::chrono::steady_clock::now();
  const auto wall_seconds = [wall_start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  // An unseeded run seeds the process-wide generator with the time and
  // records that value as its seed; a seeded run draws only from streams of
  // its seed (population_seed), never from the process-wide generator.
  const unsigned time_seed = static_cast<unsigned>(std::time(nullptr));
  run_state state;
  state.seed = ext.seeded ? ext.seed : time_seed;
  kx_srand(ext.seeded ? static_cast<unsigned>(ext.seed & 0xffffffffu) : time_seed);
  const std::time_t start = std::time(nullptr);
  const auto elapsed = [start] { return static_cast<double>(std::time(nullptr) - start); };

  const char* const measure_text = measure_name(measure);
  if (!ext.estimate_memory) {
    claim_output_prefix(output_file_prefix, measure_text != nullptr ? measure_text : "DS3",
                        population_size, number_of_generations);
  }
  const interrupt_scope interrupts;
  const int32_t number_of_threads =
      useful_threads(params.number_of_threads, population_size, elite_count);
  // Both networks' times are measured from their common earliest time.
  network_pair networks = graph_read_pair(source_graph_file, target_graph_file);
  std::unique_ptr<graph> first = std::move(networks.first);
  std::unique_ptr<graph> second = std::move(networks.second);
  if (ext.estimate_memory) {
    const double bytes = kx_run_memory(
        *first, *second, population_size, elite_count, number_of_generations, number_of_threads,
        node_matrix_comparison_file != nullptr,
        node_matrix_comparison_file != nullptr ? kx_file_size(node_matrix_comparison_file) : 0);
    std::printf("estimated memory: %.0f MiB\n", std::ceil(bytes / (1024.0 * 1024.0)));
    graph_delete(std::move(first));
    graph_delete(std::move(second));
    return 0;
  }
  // A run that cannot fit is refused now rather than killed part-way.
  const bool node_data = node_matrix_comparison_file != nullptr;
  kx_check_memory(kx_run_memory(*first, *second, population_size, elite_count,
                                number_of_generations, number_of_threads, node_data,
                                node_data ? kx_file_size(node_matrix_comparison_file) : 0));
  // The -G network becomes the range when it has more vertices; the node
  // matrix is then read transposed, straight into domain x range.
  const bool transposed = first->vertex_count > second->vertex_count;
  std::unique_ptr<carrier> c =
      carrier_create(*first, *second, measure, alpha, node_matrix_comparison_file, transposed);
  run_networks n = choose_domain(std::move(first), std::move(second));
  truth_mapping truth;
  if (ext.truth_file != nullptr) truth = truth_read(*n.domain, *n.range, n.swapped, ext.truth_file);
  std::unique_ptr<population> p = initial_population(
      *c, n, initial_population_file, population_size, elite_count, number_of_generations,
      number_of_threads, ext.seeded ? &ext.seed : nullptr);
  // The quality extensions: signature similarity, seeded members.
  quality_run quality =
      quality_begin(ext.quality, *c, *n.domain, *n.range, n.swapped, state.seed, number_of_threads);
  quality_seed_members(*p, *c, quality);
  const char* name = measure_name(c->measure);
  run_outputs out(output_file_prefix, name != nullptr ? name : "DS3", population_size,
                  number_of_generations);
  const std::string record_path = out.final_path("_run.json");
  const auto record = [&](int32_t generations_run, end_reason reason) {
    if (!ext.run_record) return;
    state.generations_run = generations_run;
    state.reason = reason;
    state.wall_seconds = wall_seconds();
    if (ext.truth_file != nullptr) {
      state.truth_correctness = truth_correctness(*p->members[0], truth).fraction();
    }
    write_run_record(ext, params, *p, state, record_path);
  };

  int32_t interval = 0;
  p->best_scores[0] = p->members[0]->score;
  if (output_frequency != 0) {
    interval = number_of_generations / output_frequency;
    periodic_output(*p, out, 0, elapsed());
    // A record left by a run that never ends says so: it is replaced at the
    // end of the run.
    record(0, end_reason::interrupted);
  }

  int32_t i = 0;
  end_reason reason = end_reason::generations;
  progress_line progress(number_of_generations, ext.progress_lines);
  if (number_of_generations > 0) {
    for (i = 1;; ++i) {
      population_step_roulette(*p, *c, i);
      if (ext.quality.polish_every > 0 && i % ext.quality.polish_every == 0) {
        quality_polish_members(*p, *c, quality, std::max(p->elite_count, 1), i);
      }
      p->best_scores[static_cast<size_t>(i)] = p->members[0]->score;
      // The interval is 0 only for a frequency above the number of
      // generations, which the command line refuses; never divide by it.
      if (output_frequency != 0 && interval > 0 && i % interval == 0) {
        progress.clear();
        periodic_output(*p, out, i, elapsed());
        record(i, end_reason::interrupted);
      }
      progress.update(i, p->members[0]->score);
      stdout_guard_check();
      if (i >= number_of_generations) break;
      reason = early_end(*p, i, ext, wall_seconds());
      if (reason != end_reason::generations) break;
    }
  }
  progress.clear();
  if (ext.quality.polish) quality_polish_members(*p, *c, quality, 1, -1);
  report_early_end(reason, i, ext);
  final_outputs(*p, out, i, elapsed());
  record(i, reason);
  if (ext.truth_file != nullptr) {
    const truth_share share = truth_correctness(*p->members[0], truth);
    std::fprintf(stderr, "Truth correctness: %f (%d of %d domain vertices)\n", share.fraction(),
                 share.matched, share.total);
  }
  const int status = interrupt_signal != 0 ? 128 + interrupt_signal : 0;

  carrier_delete(std::move(c));
  graph_delete(std::move(n.domain));
  graph_delete(std::move(n.range));
  population_delete(std::move(p));
  output_lock_release();
  return status;
}

void run_simulation(const char* source_graph_file, const char* target_graph_file,
                    const char* initial_population_file, const char* output_file_prefix,
                    int32_t measure, int32_t population_size, int32_t elite_count,
                    int32_t number_of_generations, int32_t output_frequency, float alpha,
                    const char* node_matrix_comparison_file, int32_t number_of_threads) {
  korvexparams params;
  params.source_graph_file = source_graph_file;
  params.target_graph_file = target_graph_file;
  params.initial_population_file = initial_population_file;
  params.output_file_prefix = output_file_prefix;
  params.edge_optimizing_measure = measure;
  params.population_size = population_size;
  params.number_of_generations = number_of_generations;
  params.output_frequency = output_frequency;
  params.edge_node_weight = alpha;
  params.node_matrix_comparison_file = node_matrix_comparison_file;
  params.node_optimizing_measure = node_matrix_comparison_file != nullptr ? 1 : 0;
  params.number_of_threads = number_of_threads;
  run_extensions ext;
  ext.elite_count = elite_count;
  ext.run_record = false;
  const int status = run_search(params, ext);
  if (status != 0) kx_quit(status);
}

}  // namespace kx
