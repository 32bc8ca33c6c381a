// One search on two networks held in memory.
#include "search.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/output.h"
#include "base/stop.h"
#include "driver/memory.h"
#include "driver/outputs.h"
#include "scoring/truth.h"
#include "search/workers.h"

namespace py = pybind11;

namespace kx::python {

node_data_given node_data_from(const py::object& given) {
  node_data_given d;
  if (given.is_none()) return d;
  if (py::isinstance<py::str>(given)) {
    d.path = given.cast<std::string>();
    d.file = true;
    return d;
  }
  const auto t = given.cast<py::tuple>();
  d.first = t[0].cast<std::vector<std::string>>();
  d.second = t[1].cast<std::vector<std::string>>();
  d.scores = t[2].cast<std::vector<double>>();
  d.triples = true;
  return d;
}

std::unique_ptr<carrier> make_carrier(const network_pair& pair, const network_roles& roles,
                                      int32_t measure, float alpha, const node_data_given& d,
                                      int32_t threads, node_form form) {
  // Read straight into the domain x range layout: transposed when the -G
  // network is the range.
  const bool transposed = roles.swapped != 0;
  if (d.triples) {
    return carrier_create(*pair.first, *pair.second, measure, alpha, d.first, d.second, d.scores,
                          transposed, form);
  }
  return carrier_create(*pair.first, *pair.second, measure, alpha,
                        d.file ? d.path.c_str() : nullptr, transposed, threads, form);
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

/// The observer of a search run from Python: after every generation it
/// reports to the caller's callable, or every few seconds, once the run is
/// long, to the printer; it holds the interpreter only while it calls. A
/// callable that raises ends the search after that generation, and its
/// exception is raised again once the search has ended. Otherwise it stops
/// where the driver's observer stops (a stop request, the stopping rule,
/// the time limit).
class python_observer : public search_observer {
 public:
  python_observer(const search_settings& s, search_request& r) : search_observer(s), request_(r) {}

  void generation_done(population& p, int32_t i) override {
    last_ = i;
    const float best = p.members[0]->score;
    const double elapsed = seconds();
    if (!request_.progress.is_none()) {
      call(request_.progress, i, best, elapsed);
    } else if (elapsed >= next_) {
      next_ = elapsed + kInterval;
      shown_ = i;
      call(request_.printer, i, best, elapsed);
    }
  }
  end_reason stop_reason(const population& p, int32_t i) override {
    if (error_) return end_reason::interrupted;
    return search_observer::stop_reason(p, i);
  }
  /// The printer's last line, when it printed before and not already after
  /// the last generation.
  void generations_ended(population& p) override {
    if (request_.progress.is_none() && shown_ > 0 && shown_ != last_ && !error_) {
      call(request_.printer, last_, p.members[0]->score, seconds());
    }
  }

  bool failed() const { return error_.has_value(); }
  /// Raises the callable's exception again, once the search has ended.
  void rethrow() {
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }

 private:
  static constexpr double kInterval = 5.0;
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - settings_.started)
        .count();
  }
  void call(const py::object& f, int32_t i, float best, double elapsed) {
    const py::gil_scoped_acquire hold;
    try {
      f(i, static_cast<double>(best), elapsed);
    } catch (py::error_already_set& e) {
      error_.emplace(std::move(e));
    }
  }
  search_request& request_;
  double next_ = kInterval;
  int32_t shown_ = 0;  ///< the generation of the printer's last line, 0 before one
  int32_t last_ = 0;
  std::optional<py::error_already_set> error_;
};

/// What the search is asked, from the options of align().
search_settings settings_of(const search_request& r, int32_t threads, uint64_t seed) {
  search_settings s;
  s.population_size = r.params.population_size;
  s.elite_count = r.ext.elite_count;
  s.generations = r.params.number_of_generations;
  s.threads = threads;
  s.seeded = r.ext.seeded;
  s.seed = seed;
  s.patience = r.ext.patience;
  s.tolerance = r.ext.tolerance;
  s.time_limit = r.ext.time_limit;
  s.quality = r.ext.quality;
  return s;
}

}  // namespace

std::unique_ptr<align_run> run_search_on(const network_text& g, const network_text& h,
                                         search_request& request) {
  auto r = std::make_unique<align_run>();
  r->params = request.params;
  r->ext = request.ext;
  r->measure = request.measure;
  const korvexparams& params = r->params;
  const run_extensions& ext = r->ext;
  // An unseeded search seeds the process-wide generator with the time and
  // records that value as its seed, as the program does.
  const uint64_t seed = ext.seeded ? ext.seed : static_cast<unsigned>(std::time(nullptr));
  r->start = std::time(nullptr);
  const int32_t threads = workers_useful_threads(params.number_of_threads, params.population_size,
                                                 params.population_size - ext.elite_count);
  r->settings = settings_of(request, threads, seed);
  r->record.seed = seed;

  std::optional<python_observer> observer;
  observer.emplace(r->settings, request);
  {
    const py::gil_scoped_release release;
    const keyboard_interrupt_scope interrupts(request.catch_interrupt);
    r->networks = network_text_pair(g, h);
    const network_pair& n = r->networks;
    const node_data_given& d = request.node_data;
    // The seeding and the polish read the node scores as the similarity's
    // rows: held sparse when they run.
    const node_form form =
        d.present() && quality_needs_sparse(ext.quality) ? node_form::sparse : node_form::dense;
    kx_check_memory(kx_run_memory(*n.first, *n.second, params.population_size, ext.elite_count,
                                  params.number_of_generations, threads, d.present(),
                                  d.file ? kx_file_size(d.path.c_str()) : 0, form, &ext.quality));
    r->roles = choose_roles(*n.first, *n.second);
    const network_roles& roles = r->roles;
    r->scoring = make_carrier(n, roles, params.edge_optimizing_measure, params.edge_node_weight, d,
                              threads, form);
    carrier& c = *r->scoring;
    truth_mapping truth;
    if (request.has_truth && !request.truth_file.empty()) {
      truth = truth_read(*roles.domain, *roles.range, roles.swapped, request.truth_file.c_str());
    } else if (request.has_truth) {
      truth = truth_from_pairs(*roles.domain, *roles.range, roles.swapped, request.truth_first,
                               request.truth_second);
    }
    if (request.has_anchors && !request.anchors_file.empty()) {
      r->anchors =
          anchors_read(*roles.domain, *roles.range, roles.swapped, request.anchors_file.c_str());
    } else if (request.has_anchors) {
      r->anchors = anchors_from_pairs(*roles.domain, *roles.range, roles.swapped,
                                      request.anchors_first, request.anchors_second);
    }
    r->settings.anchors = &r->anchors;
    r->state = search_begin(r->settings, c, roles, nullptr);
    search_result outcome = search_generations(r->state, c, r->settings, *observer);
    if (!observer->failed()) search_finish(r->state, c, r->settings, outcome);

    const population& p = *r->state.members;
    r->record.generations_run = outcome.generations_run;
    r->record.reason = outcome.reason;
    r->record.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r->settings.started)
            .count();
    r->record.interrupted_in = outcome.interrupted_in;
    record_anneal(r->state.anneal, r->record);
    r->record.has_final = true;
    r->record.final = final_measures_of(*p.members[0], outcome.generations_run);
    if (request.has_truth) {
      const truth_share share = truth_correctness(*p.members[0], truth);
      r->record.truth_correctness = share.fraction();
      r->record.truth_known_correctness = share.known_fraction();
    }
    r->best_scores.assign(p.best_scores.data(), p.best_scores.data() + outcome.generations_run + 1);
    r->stats = alignment_stats(*p.members[0]);
    r->elapsed = static_cast<double>(std::time(nullptr) - r->start);
    r->interrupted = stop_requested();
    // A result may live as long as the session: it keeps the best member,
    // not the workers, the other members and the quality set-up.
    population_keep_best(*r->state.members);
    r->state.quality = quality_run{};
  }
  observer->rethrow();
  return r;
}

void write_result(align_run& r, const std::string& prefix) {
  // The prefix's lock is the process's until it is released, also when a
  // write fails (a Python session goes on after the error).
  struct lock_release {
    ~lock_release() { output_lock_release(); }
  } release;
  claim_output_prefix(prefix.c_str(), r.measure.c_str(), r.params.population_size,
                      r.params.number_of_generations);
  run_outputs out(prefix.c_str(), r.measure.c_str(), r.params.population_size,
                  r.params.number_of_generations);
  population& p = *r.state.members;
  final_outputs(p, out, r.record.generations_run, r.elapsed);
  write_run_record(r.ext, r.params, r.best_scores, r.record, out.final_path("_run.json"));
}

}  // namespace kx::python
