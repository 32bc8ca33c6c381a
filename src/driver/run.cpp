// The command-line run: the phases of a search (driver/search.h) with the
// files of an output prefix around them.
#include "driver/run.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/measure.h"
#include "base/output.h"
#include "base/stop.h"
#include "driver/memory.h"
#include "driver/networks.h"
#include "driver/outputs.h"
#include "driver/progress.h"
#include "driver/record.h"
#include "driver/search.h"
#include "driver/signals.h"
#include "model/graph_read.h"
#include "scoring/anchors.h"
#include "scoring/carrier.h"
#include "scoring/scoring.h"
#include "scoring/truth.h"
#include "search/workers.h"

namespace kx {

namespace {

/// The measure's name in file names (an unknown code scores as DS3).
const char* measure_text(int32_t measure) {
  const char* name = measure_name(measure);
  return name != nullptr ? name : "DS3";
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

/// The memory a run of these settings needs, by kx_run_memory, with its
/// node file held in `form`.
double run_memory(const korvexparams& params, const run_extensions& ext, const network_pair& n,
                  int32_t threads, node_form form) {
  const char* const node_file = params.node_matrix_comparison_file;
  // An anchors file names at most one pair per vertex of the smaller network.
  const int32_t smaller = std::min(n.first->vertex_count, n.second->vertex_count);
  return kx_run_memory(*n.first, *n.second, params.population_size, ext.elite_count,
                       params.number_of_generations, threads, node_file != nullptr,
                       node_file != nullptr ? kx_file_size(node_file) : 0, form, &ext.quality,
                       ext.anchors_file != nullptr ? smaller : 0);
}

/// How the run holds its node file: sparse where the extensions read it as
/// the similarity's rows, or where the dense matrix would not fit; the
/// dense matrix otherwise.
node_form node_form_of(const korvexparams& params, const run_extensions& ext, const network_pair& n,
                       int32_t threads) {
  if (params.node_matrix_comparison_file == nullptr) return node_form::dense;
  if (quality_needs_sparse(ext.quality)) return node_form::sparse;
  const double dense = run_memory(params, ext, n, threads, node_form::dense);
  return dense > static_cast<double>(kx_available_memory()) ? node_form::sparse : node_form::dense;
}

/// The node comparison data of the run (or none), read straight into the
/// domain x range layout: transposed when the -G network becomes the range.
std::unique_ptr<carrier> read_node_data(const korvexparams& params, const network_pair& n,
                                        int32_t threads, node_form form) {
  const bool transposed = n.first->vertex_count > n.second->vertex_count;
  return carrier_create(*n.first, *n.second, params.edge_optimizing_measure,
                        params.edge_node_weight, params.node_matrix_comparison_file, transposed,
                        threads, form);
}

/// Seconds from `since` to now.
double seconds_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// What the search is asked, from the command line.
search_settings settings_of(const korvexparams& params, const run_extensions& ext, int32_t threads,
                            uint64_t seed, std::chrono::steady_clock::time_point started) {
  search_settings s;
  s.population_size = params.population_size;
  s.elite_count = ext.elite_count;
  s.generations = params.number_of_generations;
  s.threads = threads;
  s.seeded = ext.seeded;
  s.seed = seed;
  s.patience = ext.patience;
  s.tolerance = ext.tolerance;
  s.time_limit = ext.time_limit;
  s.started = started;
  s.quality = ext.quality;
  return s;
}

/// The files of a command-line run as the search goes: the periodic
/// alignment and statistics files every output interval, the run record
/// (marked interrupted until the run ends), the progress line and the
/// check of standard output; and, once it has ended, the final files.
class run_files : public search_observer {
 public:
  /// `state` holds what the record says of the networks (their time
  /// shift); `origin` is what the reader subtracted from their times;
  /// `phases` the times of the run's phases as they go (the search's).
  run_files(const search_settings& s, const korvexparams& params, const run_extensions& ext,
            const truth_mapping* truth, std::time_t start, const run_state& state, double origin,
            const run_phases& phases)
      : search_observer(s),
        params_(params),
        ext_(ext),
        truth_(truth),
        start_(start),
        origin_(origin),
        phases_(phases),
        out_(params.output_file_prefix, measure_text(params.edge_optimizing_measure),
             params.population_size, params.number_of_generations),
        record_path_(out_.final_path("_run.json")),
        state_(state),
        progress_(params.number_of_generations, ext.progress_lines) {
    state_.seed = s.seed;
  }

  void started(population& p) override {
    if (params_.output_frequency == 0) return;
    interval_ = params_.number_of_generations / params_.output_frequency;
    // A record left by a run that never ends says so: it is replaced at the
    // end of the run.
    periodic_output(p, out_, 0, elapsed(), [&] { record(p, 0, end_reason::interrupted); });
  }

  void generation_done(population& p, int32_t i) override {
    // The interval is 0 only for a frequency above the number of
    // generations, which the command line refuses; never divide by it.
    if (params_.output_frequency != 0 && interval_ > 0 && i % interval_ == 0) {
      progress_.clear();
      periodic_output(p, out_, i, elapsed(), [&] { record(p, i, end_reason::interrupted); });
    }
    progress_.update(i, p.members[0]->score);
    stdout_guard_check();
  }

  void polished(population& /*p*/, int32_t i, int32_t members, double seconds) override {
    if (!ext_.progress_lines) return;
    char note[96];
    std::snprintf(note, sizeof note, " (generation %d, %d member%s of the elite)", i, members,
                  members == 1 ? "" : "s");
    progress_phase(true, "polish", seconds, note);
  }

  void generations_ended(population& /*p*/) override { progress_.clear(); }

  /// The line that says why the run ended early, the final files (with
  /// the result tables and the run record, replaced together) and the share
  /// of the known correct alignment recovered.
  void finish(population& p, const carrier& c, const search_result& r, const anneal_outcome& a) {
    report_early_end(r);
    report_anneal(a);
    // The record holds the final result: the measures of the final
    // statistics, after the polish.
    state_.has_final = true;
    state_.final = final_measures_of(*p.members[0], r.generations_run);
    state_.interrupted_in = r.interrupted_in;
    const auto writing = std::chrono::steady_clock::now();
    final_outputs(p, out_, r.generations_run, elapsed(), [&] {
      result_tables(*p.members[0], c, *p.compute_spaces[0], origin_, ext_);
      // The record comes last and counts the writing up to it.
      writing_ = seconds_since(writing);
      record(p, r.generations_run, r.reason);
    });
    result_tables_announce(ext_, out_);
    if (ext_.progress_lines) {
      std::fprintf(stderr, "phases:");
      for (const run_phase_entry& e : kRunPhases) {
        std::fprintf(stderr, " %s %.2f s", e.name, state_.phases.*e.seconds);
      }
      std::fputc('\n', stderr);
    }
    if (truth_ != nullptr) {
      const truth_share share = truth_correctness(*p.members[0], *truth_);
      std::fprintf(stderr,
                   "Truth correctness: %f (%d of %d domain vertices), %f of the pairs the truth "
                   "file names (%d of %d)\n",
                   share.fraction(), share.matched, share.total, share.known_fraction(),
                   share.matched, share.known);
    }
  }

 private:
  /// Whole seconds since the run started.
  double elapsed() const { return static_cast<double>(std::time(nullptr) - start_); }

  void record(const population& p, int32_t generations_run, end_reason reason) {
    if (!ext_.run_record) return;
    state_.generations_run = generations_run;
    state_.reason = reason;
    state_.wall_seconds = seconds_since(settings_.started);
    // The reading is the record's own; the search's phases go on.
    const double reading = state_.phases.reading;
    state_.phases = phases_;
    state_.phases.reading = reading;
    state_.phases.writing = writing_;
    if (truth_ != nullptr) {
      const truth_share share = truth_correctness(*p.members[0], *truth_);
      state_.truth_correctness = share.fraction();
      state_.truth_known_correctness = share.known_fraction();
    }
    write_run_record(ext_, params_, {p.best_scores.data(), p.best_scores.size()}, state_,
                     record_path_);
  }

  void report_early_end(const search_result& r) const {
    switch (r.reason) {
      case end_reason::generations: break;
      case end_reason::stopping_rule:
        std::fprintf(stderr,
                     "Stopped at generation %d: the best score rose by less than %g over %d "
                     "generations.\n",
                     r.generations_run, static_cast<double>(ext_.tolerance), ext_.patience);
        break;
      case end_reason::time_limit:
        std::fprintf(stderr,
                     "Stopped at generation %d: the time limit of %g seconds was reached.\n",
                     r.generations_run, ext_.time_limit);
        break;
      case end_reason::interrupted: {
        const char* signal = stop_signal() == SIGTERM ? "SIGTERM" : "SIGINT";
        if (r.interrupted_in == search_phase::generations ||
            r.interrupted_in == search_phase::none) {
          std::fprintf(stderr, "Stopped at generation %d: interrupted by %s.\n", r.generations_run,
                       signal);
        } else {
          std::fprintf(stderr, "Stopped at generation %d, in the %s: interrupted by %s.\n",
                       r.generations_run, search_phase_name(r.interrupted_in), signal);
        }
        break;
      }
    }
  }

  /// The line that says what the annealing did; its numbers go into the
  /// run record.
  void report_anneal(const anneal_outcome& a) {
    if (a.no_time) {
      std::fprintf(stderr, "No annealing: the generations took the whole time limit.\n");
      return;
    }
    const anneal_report& r = a.report;
    if (r.chains == 0) return;
    record_anneal(a, state_);
    const char* plural = r.chains == 1 ? "" : "s";
    if (a.seconds > 0.0) {
      std::fprintf(stderr, "Annealed %d chain%s for %.1f seconds, %lld moves each", r.chains,
                   plural, a.seconds, static_cast<long long>(r.moves_made));
    } else {
      std::fprintf(stderr, "Annealed %d chain%s of %lld moves each", r.chains, plural,
                   static_cast<long long>(r.moves_made));
    }
    std::fprintf(stderr, ": best score %f, before %f.\n", static_cast<double>(r.score_after),
                 static_cast<double>(r.score_before));
  }

  const korvexparams& params_;
  const run_extensions& ext_;
  const truth_mapping* truth_;
  std::time_t start_;
  double origin_;
  const run_phases& phases_;
  double writing_ = 0.0;
  run_outputs out_;
  std::string record_path_;
  run_state state_;
  progress_line progress_;
  int32_t interval_ = 0;
};

}  // namespace

int run_search(const korvexparams& params, const run_extensions& ext) {
  const auto started = std::chrono::steady_clock::now();
  // An unseeded run seeds the process-wide generator with the time and
  // records that value as its seed.
  const uint64_t seed = ext.seeded ? ext.seed : static_cast<unsigned>(std::time(nullptr));
  const std::time_t start = std::time(nullptr);
  if (!ext.estimate_memory) {
    refuse_output_clashes(params, ext);
    claim_output_prefix(params.output_file_prefix, measure_text(params.edge_optimizing_measure),
                        params.population_size, params.number_of_generations);
    claim_output_file(ext.write_conserved);
    claim_output_file(ext.write_pairs);
  }
  const interrupt_scope interrupts;
  const int32_t threads =
      useful_threads(params.number_of_threads, params.population_size, ext.elite_count);
  // Both networks' times are measured from their common earliest time.
  run_state state;
  const auto reading = std::chrono::steady_clock::now();
  const network_pair networks = run_read_networks(params, ext, state);
  const node_form form = node_form_of(params, ext, networks, threads);
  if (ext.estimate_memory) {
    // The networks and the program are resident already; the rest is
    // counted from the records the run will allocate.
    const double bytes = kx_run_peak(run_memory(params, ext, networks, threads, form));
    std::printf("estimated memory: %.0f MiB\n", std::ceil(bytes / (1024.0 * 1024.0)));
    return 0;
  }
  // A run that cannot fit is refused now rather than killed part-way.
  kx_check_memory(run_memory(params, ext, networks, threads, form));
  const std::unique_ptr<carrier> c = read_node_data(params, networks, threads, form);
  const network_roles roles = choose_roles(*networks.first, *networks.second);
  truth_mapping truth;
  if (ext.truth_file != nullptr) {
    truth = truth_read(*roles.domain, *roles.range, roles.swapped, ext.truth_file);
  }
  state.phases.reading = seconds_since(reading);
  progress_phase(ext.progress_lines, "reading", state.phases.reading);

  anchor_set anchors;
  if (ext.anchors_file != nullptr) {
    anchors = anchors_read(*roles.domain, *roles.range, roles.swapped, ext.anchors_file);
  }

  search_settings s = settings_of(params, ext, threads, seed, started);
  s.anchors = &anchors;
  search_state st = search_begin(s, *c, roles, params.initial_population_file);
  if (ext.quality.signatures) {
    progress_phase(ext.progress_lines, "signatures", st.phases.signatures);
  }
  progress_phase(ext.progress_lines, "seeding", st.phases.seeding);
  run_files files(s, params, ext, ext.truth_file != nullptr ? &truth : nullptr, start, state,
                  networks.origin, st.phases);
  search_result result = search_generations(st, *c, s, files);
  search_finish(st, *c, s, result);
  files.finish(*st.members, *c, result, st.anneal);

  // A signal after the search had ended finds every file complete.
  const int status = result.reason == end_reason::interrupted ? 128 + stop_signal() : 0;
  st.members.reset();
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
