// One search on two networks held in memory.
#include "search.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/output.h"
#include "base/random.h"
#include "base/stop.h"
#include "driver/memory.h"
#include "driver/outputs.h"
#include "driver/quality_setup.h"
#include "search/generation.h"
#include "search/ordering.h"
#include "search/quality_members.h"
#include "search/workers.h"

namespace py = pybind11;

namespace kx::python {

node_data_given node_data_from(const py::object& spec) {
  node_data_given d;
  if (spec.is_none()) return d;
  if (py::isinstance<py::str>(spec)) {
    d.path = spec.cast<std::string>();
    d.file = true;
    return d;
  }
  const auto t = spec.cast<py::tuple>();
  d.first = t[0].cast<std::vector<std::string>>();
  d.second = t[1].cast<std::vector<std::string>>();
  d.scores = t[2].cast<std::vector<double>>();
  d.triples = true;
  return d;
}

std::unique_ptr<carrier> make_carrier(const network_pair& pair, int32_t measure, float alpha,
                                      const node_data_given& d, int32_t threads) {
  const bool transposed = pair.first->vertex_count > pair.second->vertex_count;
  if (d.triples) {
    return carrier_create(*pair.first, *pair.second, measure, alpha, d.first, d.second, d.scores,
                          transposed);
  }
  return carrier_create(*pair.first, *pair.second, measure, alpha,
                        d.file ? d.path.c_str() : nullptr, transposed, threads);
}

namespace {

extern "C" void on_keyboard_interrupt(int signal_number) { stop_request(signal_number); }

/// SIGINT requests the stop of the search (base/stop.h) instead of reaching
/// the interpreter, which sees no signal until the scope ends. Every signal
/// only requests the stop: a second one must not end the interpreter's
/// process, which holds the user's session.
class keyboard_interrupt_scope {
 public:
  explicit keyboard_interrupt_scope(bool install) : installed_(install) {
    stop_clear();
    if (!installed_) return;
    struct sigaction action {};
    action.sa_handler = on_keyboard_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_);
  }
  ~keyboard_interrupt_scope() {
    if (installed_) sigaction(SIGINT, &old_, nullptr);
  }
  keyboard_interrupt_scope(const keyboard_interrupt_scope&) = delete;
  keyboard_interrupt_scope& operator=(const keyboard_interrupt_scope&) = delete;

 private:
  bool installed_;
  struct sigaction old_ {};
};

/// Reports generations to Python: every generation to the caller's
/// callable, or every few seconds, once the run is long, to the printer.
/// Holds the interpreter only while it calls; a callable that raises ends
/// the search after that generation, and its exception is raised again
/// once the search has ended.
class progress_reporter {
 public:
  explicit progress_reporter(search_request& r) : r_(r) {}
  bool failed() const { return error_.has_value(); }
  /// Raises the callable's exception again, once the search has ended.
  void rethrow() {
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }
  /// After generation i; false when the search must end.
  bool report(int32_t i, float best, double elapsed) {
    if (!r_.progress.is_none()) return call(r_.progress, i, best, elapsed);
    if (elapsed < next_) return true;
    next_ = elapsed + kInterval;
    shown_ = i;
    return call(r_.printer, i, best, elapsed);
  }
  /// After the last generation i: the printer's last line, when it printed
  /// before and not already after generation i.
  void finish(int32_t i, float best, double elapsed) {
    if (r_.progress.is_none() && shown_ > 0 && shown_ != i && !failed()) {
      call(r_.printer, i, best, elapsed);
    }
  }

 private:
  static constexpr double kInterval = 5.0;
  bool call(const py::object& f, int32_t i, float best, double elapsed) {
    const py::gil_scoped_acquire hold;
    try {
      f(i, static_cast<double>(best), elapsed);
    } catch (py::error_already_set& e) {
      error_.emplace(std::move(e));
      return false;
    }
    return true;
  }
  search_request& r_;
  double next_ = kInterval;
  int32_t shown_ = 0;  ///< the generation of the printer's last line, 0 before one
  std::optional<py::error_already_set> error_;
};

}  // namespace

std::unique_ptr<search_result> run_search_on(const network_text& g, const network_text& h,
                                             search_request& request) {
  auto r = std::make_unique<search_result>();
  r->params = request.params;
  r->ext = request.ext;
  r->measure = request.measure;
  const korvexparams& params = r->params;
  const run_extensions& ext = r->ext;
  const int32_t population_size = params.population_size;
  const int32_t elite_count = ext.elite_count;
  const int32_t generations = params.number_of_generations;

  const auto wall_start = std::chrono::steady_clock::now();
  const auto wall_seconds = [wall_start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  const unsigned time_seed = static_cast<unsigned>(std::time(nullptr));
  r->state.seed = ext.seeded ? ext.seed : time_seed;
  kx_srand(ext.seeded ? static_cast<unsigned>(ext.seed & 0xffffffffu) : time_seed);
  const std::time_t start = std::time(nullptr);
  const auto elapsed = [start] { return static_cast<double>(std::time(nullptr) - start); };

  progress_reporter progress(request);
  {
    const py::gil_scoped_release release;
    const keyboard_interrupt_scope interrupts(request.catch_interrupt);
    const int32_t threads = workers_useful_threads(params.number_of_threads, population_size,
                                                   population_size - elite_count);
    network_pair pair = network_text_pair(g, h);
    const node_data_given& d = request.node_data;
    kx_check_memory(kx_run_memory(*pair.first, *pair.second, population_size, elite_count,
                                  generations, threads, d.present(),
                                  d.file ? kx_file_size(d.path.c_str()) : 0));
    r->scoring =
        make_carrier(pair, params.edge_optimizing_measure, params.edge_node_weight, d, threads);
    carrier& c = *r->scoring;
    r->networks = choose_domain(std::move(pair.first), std::move(pair.second));
    const run_networks& n = r->networks;
    truth_mapping truth;
    if (request.has_truth && !request.truth_file.empty()) {
      truth = truth_read(*n.domain, *n.range, n.swapped, request.truth_file.c_str());
    } else if (request.has_truth) {
      truth = truth_from_pairs(*n.domain, *n.range, n.swapped, request.truth_first,
                               request.truth_second);
    }
    r->final_population = population_malloc(c, population_size, elite_count, generations, *n.domain,
                                            *n.range, threads, n.swapped);
    population& p = *r->final_population;
    if (ext.seeded) population_seed(p, ext.seed);
    population_shuffle(p, c);
    population_sort(p, c);
    quality_run quality =
        quality_begin(ext.quality, c, *n.domain, *n.range, n.swapped, r->state.seed, *p.team);
    if (quality.has_candidates) {
      quality_seed_members(p, c, quality.candidates, ext.quality.init_members, quality.seed);
    }
    const candidate_lists* candidates = quality.has_candidates ? &quality.candidates : nullptr;

    p.best_scores[0] = p.members[0]->score;
    int32_t i = 0;
    end_reason reason = end_reason::generations;
    if (generations > 0) {
      for (i = 1;; ++i) {
        population_step_roulette(p, c, i);
        if (ext.quality.polish_every > 0 && i % ext.quality.polish_every == 0) {
          quality_polish_members(p, c, quality.workspaces, candidates, std::max(p.elite_count, 1),
                                 i, quality.seed);
        }
        p.best_scores[static_cast<size_t>(i)] = p.members[0]->score;
        if (!progress.report(i, p.members[0]->score, wall_seconds())) break;
        if (i >= generations) break;
        if (stop_requested()) {
          reason = end_reason::interrupted;
        } else if (run_converged(p.best_scores, i, ext.patience, ext.tolerance)) {
          reason = end_reason::stopping_rule;
        } else if (ext.time_limit > 0.0 && wall_seconds() >= ext.time_limit) {
          reason = end_reason::time_limit;
        }
        if (reason != end_reason::generations) break;
      }
    }
    if (i > 0) progress.finish(i, p.members[0]->score, wall_seconds());
    if (ext.quality.polish && !progress.failed()) {
      quality_polish_members(p, c, quality.workspaces, candidates, 1, -1, quality.seed);
    }
    r->state.generations_run = i;
    r->state.reason = reason;
    r->state.wall_seconds = wall_seconds();
    if (request.has_truth) {
      r->state.truth_correctness = truth_correctness(*p.members[0], truth).fraction();
    }
    r->best_scores.assign(p.best_scores.data(), p.best_scores.data() + i + 1);
    r->stats = alignment_stats(*p.members[0]);
    r->elapsed = elapsed();
    p.elapsed_time = r->elapsed;
    r->interrupted = stop_requested();
  }
  progress.rethrow();
  return r;
}

void write_result(search_result& r, const std::string& prefix) {
  // The prefix's lock is the process's until it is released, also when a
  // write fails (a Python session goes on after the error).
  struct lock_release {
    ~lock_release() { output_lock_release(); }
  } release;
  claim_output_prefix(prefix.c_str(), r.measure.c_str(), r.params.population_size,
                      r.params.number_of_generations);
  run_outputs out(prefix.c_str(), r.measure.c_str(), r.params.population_size,
                  r.params.number_of_generations);
  final_outputs(*r.final_population, out, r.state.generations_run, r.elapsed);
  write_run_record(r.ext, r.params, r.best_scores, r.state, out.final_path("_run.json"));
}

}  // namespace kx::python
