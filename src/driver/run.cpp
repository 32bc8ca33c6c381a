// The run driver.
#include "driver/run.h"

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
#include "base/measure.h"
#include "base/output.h"
#include "base/random.h"
#include "base/stop.h"
#include "driver/memory.h"
#include "driver/outputs.h"
#include "driver/progress.h"
#include "driver/quality_setup.h"
#include "driver/record.h"
#include "driver/signals.h"
#include "model/graph_read.h"
#include "scoring/carrier.h"
#include "scoring/truth.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/population_read.h"
#include "search/quality_members.h"
#include "search/workers.h"

namespace kx {

namespace {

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
  if (stop_requested()) return end_reason::interrupted;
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
                   stop_signal() == SIGTERM ? "SIGTERM" : "SIGINT");
      break;
  }
}

/// The wall time of the phases of a run, one after the other.
class phase_clock {
 public:
  explicit phase_clock(bool plain_lines) : plain_(plain_lines), last_(clock::now()) {}
  /// The seconds since the last lap (or since the clock was made).
  double lap() {
    const clock::time_point now = clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }
  /// lap(), said on a --progress line as the end of phase `name`.
  double end(const char* name) {
    const double seconds = lap();
    progress_phase(plain_, name, seconds);
    return seconds;
  }

 private:
  using clock = std::chrono::steady_clock;
  bool plain_;
  clock::time_point last_;
};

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
  phase_clock phase(ext.progress_lines);
  // Both networks' times are measured from their common earliest time.
  network_pair networks = graph_read_pair(source_graph_file, target_graph_file);
  std::unique_ptr<graph> first = std::move(networks.first);
  std::unique_ptr<graph> second = std::move(networks.second);
  const bool node_data = node_matrix_comparison_file != nullptr;
  const uint64_t node_file_bytes = node_data ? kx_file_size(node_matrix_comparison_file) : 0;
  const auto memory = [&](node_form form) {
    return kx_run_memory(*first, *second, population_size, elite_count, number_of_generations,
                         number_of_threads, node_data, node_file_bytes, form, &ext.quality);
  };
  // The node file is held sparse where the extensions read it as the
  // similarity's rows, or where the dense matrix would not fit.
  node_form form = node_form::dense;
  if (node_data && (quality_needs_sparse(ext.quality) ||
                    memory(node_form::dense) > static_cast<double>(kx_available_memory()))) {
    form = node_form::sparse;
  }
  if (ext.estimate_memory) {
    std::printf("estimated memory: %.0f MiB\n", std::ceil(memory(form) / (1024.0 * 1024.0)));
    graph_delete(std::move(first));
    graph_delete(std::move(second));
    return 0;
  }
  // A run that cannot fit is refused now rather than killed part-way.
  kx_check_memory(memory(form));
  // The -G network becomes the range when it has more vertices; the node
  // matrix is then read transposed, straight into domain x range.
  const bool transposed = first->vertex_count > second->vertex_count;
  std::unique_ptr<carrier> c =
      carrier_create(*first, *second, measure, alpha, node_matrix_comparison_file, transposed,
                     number_of_threads, form);
  run_networks n = choose_domain(std::move(first), std::move(second));
  truth_mapping truth;
  if (ext.truth_file != nullptr) truth = truth_read(*n.domain, *n.range, n.swapped, ext.truth_file);
  state.phases.reading = phase.end("reading");
  std::unique_ptr<population> p = initial_population(
      *c, n, initial_population_file, population_size, elite_count, number_of_generations,
      number_of_threads, ext.seeded ? &ext.seed : nullptr);
  state.phases.seeding = phase.lap();
  // The quality extensions: signature similarity, seeded members, the
  // polish's set-up.
  quality_run quality =
      quality_begin(ext.quality, *c, *n.domain, *n.range, n.swapped, state.seed, *p->team);
  state.phases.signatures = quality.times.signatures;
  state.phases.polish = quality.times.polish;
  if (ext.quality.signatures)
    progress_phase(ext.progress_lines, "signatures", quality.times.signatures);
  phase.lap();
  if (quality.has_candidates) {
    quality_seed_members(*p, *c, quality.candidates, ext.quality.init_members, quality.seed);
  }
  state.phases.seeding += quality.times.candidates + phase.lap();
  progress_phase(ext.progress_lines, "seeding", state.phases.seeding);
  polish_options polishing;
  polishing.candidates = quality.has_candidates ? &quality.candidates : nullptr;
  const int64_t elite_budget =
      ext.quality.polish_every > 0
          ? elite_polish_budget(*n.domain, *n.range, population_size - elite_count,
                                ext.quality.polish_every)
          : 0;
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
    write_run_record(ext, params, {p->best_scores.data(), p->best_scores.size()}, state,
                     record_path);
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
        state.phases.search += phase.lap();
        const int32_t polished = quality_polish_members(*p, *c, quality.workspaces, polishing,
                                                        std::max(p->elite_count, 1), elite_budget,
                                                        i, quality.seed, quality.polished);
        const double seconds = phase.lap();
        state.phases.polish += seconds;
        if (ext.progress_lines) {
          progress.clear();
          char note[96];
          std::snprintf(note, sizeof note, " (generation %d, %d member%s of the elite)", i,
                        polished, polished == 1 ? "" : "s");
          progress_phase(true, "polish", seconds, note);
        }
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
  state.phases.search += phase.lap();
  if (ext.quality.polish) {
    quality_polish_members(*p, *c, quality.workspaces, polishing, 1, 0, -1, quality.seed,
                           quality.polished);
    state.phases.polish += phase.lap();
  }
  report_early_end(reason, i, ext);
  final_outputs(*p, out, i, elapsed());
  state.phases.writing = phase.lap();
  record(i, reason);
  if (ext.progress_lines) {
    std::fprintf(stderr, "phases:");
    for (const run_phase_entry& e : kRunPhases) {
      std::fprintf(stderr, " %s %.2f s", e.name, state.phases.*e.seconds);
    }
    std::fputc('\n', stderr);
  }
  if (ext.truth_file != nullptr) {
    const truth_share share = truth_correctness(*p->members[0], truth);
    std::fprintf(stderr, "Truth correctness: %f (%d of %d domain vertices)\n", share.fraction(),
                 share.matched, share.total);
  }
  const int status = stop_requested() ? 128 + stop_signal() : 0;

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
